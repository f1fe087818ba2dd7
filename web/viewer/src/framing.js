// What the camera frames: the box of every place a device has been seen
// (the base station included), looked at from behind and to the right of the
// base station, from far enough that the box's bounding sphere fits the
// narrower of the two fields of view; and the floor below all of it.
import * as THREE from 'three';

// The record's positions lie within a few metres of the base station; a value
// beyond this is a glitch, not a place to frame.
const MAX_RANGE = 20;
// m: a kit that hardly moves is still shown with some room around it.
const MIN_RADIUS = 0.6;
// Room around the sphere, so that a device at the box's edge stays clear of
// the view's edge.
const MARGIN = 1.15;
// m: the floor grid lies this far below the lowest place seen.
const FLOOR_CLEARANCE = 0.1;
// From behind the base station, to its right and above: the kit stands in
// front of it (negative z).
const VIEW_DIRECTION = new THREE.Vector3(1.2, 0.9, 1.8).normalize();

export class Framing {
  constructor() {
    this.box = new THREE.Box3();
    this.fitted = new THREE.Box3();
  }

  // Adds a place ([x, y, z]); one that is not finite or out of range is left out.
  add(position) {
    if (!position.every((v) => Number.isFinite(v) && Math.abs(v) <= MAX_RANGE)) return;
    this.box.expandByPoint(new THREE.Vector3().fromArray(position));
  }

  // True when the box has outgrown the one the view was last fitted to (it
  // only ever grows, so the view widens by itself and never jitters).
  grown() {
    return !this.box.isEmpty() && !this.box.equals(this.fitted);
  }

  floorHeight() {
    return this.box.isEmpty() ? 0 : this.box.min.y - FLOOR_CLEARANCE;
  }

  // Puts the camera where it sees the whole box, looking at its centre
  // (`target`, the orbit's centre, is set to it).
  fit(camera, target) {
    if (this.box.isEmpty()) return;
    this.fitted.copy(this.box);
    fitBox(camera, target, this.box, VIEW_DIRECTION);
  }
}

// The camera moved along `direction` (from the box's centre towards the
// camera) until the box's bounding sphere fits the narrower field of view.
export function fitBox(camera, target, box, direction) {
  const sphere = box.getBoundingSphere(new THREE.Sphere());
  const radius = Math.max(sphere.radius, MIN_RADIUS) * MARGIN;
  const vertical = THREE.MathUtils.degToRad(camera.fov) / 2;
  const horizontal = Math.atan(Math.tan(vertical) * camera.aspect);
  const distance = radius / Math.sin(Math.min(vertical, horizontal));
  target.copy(sphere.center);
  camera.position.copy(sphere.center).addScaledVector(direction, distance);
  camera.lookAt(target);
}
