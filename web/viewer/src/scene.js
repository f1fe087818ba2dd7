// The kit in 3D: the base station, the head and the two controllers with
// their orientations and short trails. The record's frame is three.js's own:
// y up, metres, quaternions x, y, z, w. The camera frames every place a device
// has been seen until the user orbits (drag) or zooms (wheel); the reset
// button or the R key frames the devices again, "frame all" (F) fits the
// devices where they are now, seen from where the user looks, and following
// a device (its menu, or a double click on it) keeps it in the centre.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { Framing, fitBox } from './framing.js';

const TRAIL_LENGTH = 90;
// m: the record's axes at its origin, and their names just beyond them.
const AXES_LENGTH = 0.5;
const LABEL_SIZE = 0.08;
// m: the floor grid's side and its squares.
const GRID_SIZE = 10;
const GRID_SQUARE = 0.25;
const FOLLOWED = [['', 'nothing'], ['head', 'the head'], ['leftHand', 'the left controller'],
  ['rightHand', 'the right controller']];

// A name drawn in the scene that always faces the camera.
function makeLabel(text, color) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  const context = canvas.getContext('2d');
  context.font = 'bold 48px sans-serif';
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillStyle = color;
  context.fillText(text, 32, 34);
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: new THREE.CanvasTexture(canvas), depthTest: false }));
  sprite.scale.set(LABEL_SIZE, LABEL_SIZE, 1);
  return sprite;
}

// The record's axes (x red, y green and up, z blue, as AxesHelper draws them)
// with their names.
function makeOriginAxes() {
  const group = new THREE.Group();
  group.add(new THREE.AxesHelper(AXES_LENGTH));
  [['x', '#e02020', [1, 0, 0]], ['y', '#20a020', [0, 1, 0]], ['z', '#2040e0', [0, 0, 1]]].forEach(([name, color, axis]) => {
    const label = makeLabel(name, color);
    label.position.fromArray(axis).multiplyScalar(AXES_LENGTH + LABEL_SIZE / 2);
    group.add(label);
  });
  return group;
}

function control(tag, props) {
  const element = document.createElement(tag);
  Object.assign(element, props);
  return element;
}

function makeTrail(color) {
  const positions = new Float32Array(TRAIL_LENGTH * 3);
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setDrawRange(0, 0);
  const line = new THREE.Line(geometry, new THREE.LineBasicMaterial({ color, transparent: true, opacity: 0.7 }));
  line.frustumCulled = false;
  let count = 0;
  return {
    line,
    push(p) {
      if (count === TRAIL_LENGTH) positions.copyWithin(0, 3);
      else count += 1;
      positions.set(p, (count - 1) * 3);
      geometry.attributes.position.needsUpdate = true;
      geometry.setDrawRange(0, count);
    },
  };
}

function makeHead() {
  const group = new THREE.Group();
  group.add(new THREE.Mesh(new THREE.BoxGeometry(0.2, 0.1, 0.12), new THREE.MeshStandardMaterial({ color: 0x4a90d9 })));
  // The visor marks the front (-z, where the head looks).
  const visor = new THREE.Mesh(new THREE.BoxGeometry(0.18, 0.06, 0.02), new THREE.MeshStandardMaterial({ color: 0x111111 }));
  visor.position.z = -0.07;
  group.add(visor);
  group.add(new THREE.AxesHelper(0.15));
  return group;
}

function makeController(color) {
  const group = new THREE.Group();
  const grip = new THREE.Mesh(new THREE.CylinderGeometry(0.02, 0.025, 0.14, 16), new THREE.MeshStandardMaterial({ color }));
  grip.rotation.x = Math.PI / 2;
  group.add(grip);
  const ring = new THREE.Mesh(new THREE.TorusGeometry(0.04, 0.008, 8, 24), new THREE.MeshStandardMaterial({ color: 0xdddddd }));
  ring.position.z = -0.08;
  group.add(ring);
  group.add(new THREE.AxesHelper(0.1));
  return group;
}

function makeBaseStation() {
  const group = new THREE.Group();
  group.add(new THREE.Mesh(new THREE.BoxGeometry(0.12, 0.12, 0.06), new THREE.MeshStandardMaterial({ color: 0x333333 })));
  const lens = new THREE.Mesh(new THREE.CircleGeometry(0.04, 24), new THREE.MeshStandardMaterial({ color: 0x88ffcc, emissive: 0x116644 }));
  lens.position.z = 0.031;
  group.add(lens);
  return group;
}

export class KitScene {
  constructor(container) {
    this.container = container;
    this.renderer = new THREE.WebGLRenderer({ antialias: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    container.appendChild(this.renderer.domElement);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xf4f5f7);
    this.camera = new THREE.PerspectiveCamera(50, 1, 0.01, 500);
    // Until a device is seen: from behind and above the base station, towards
    // where the kit is worn.
    this.camera.position.set(1.2, 0.9, 0.5);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.target.set(0, 0, -1.3);
    this.controls.update();
    this.framing = new Framing();
    // Set once the user moves the camera: the view then stays theirs.
    this.userView = false;
    this.controls.addEventListener('start', () => { this.userView = true; });
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 2.0));
    const sun = new THREE.DirectionalLight(0xffffff, 1.5);
    sun.position.set(2, 4, 3);
    this.scene.add(sun);
    // The floor: below every place seen. The record's heights are measured
    // from the head origin's height, so its y = 0 is no floor.
    this.grid = new THREE.GridHelper(GRID_SIZE, GRID_SIZE / GRID_SQUARE, 0x999999, 0xcccccc);
    this.scene.add(this.grid);
    this.scene.add(makeOriginAxes());
    this.follow = null;

    this.devices = {
      head: { object: makeHead(), trail: makeTrail(0x4a90d9) },
      leftHand: { object: makeController(0xe07b39), trail: makeTrail(0xe07b39) },
      rightHand: { object: makeController(0x3aa76d), trail: makeTrail(0x3aa76d) },
      baseStation: { object: makeBaseStation(), trail: null },
    };
    for (const d of Object.values(this.devices)) {
      this.scene.add(d.object);
      if (d.trail) this.scene.add(d.trail.line);
    }
    this.buildControls(container);
    this.renderer.domElement.addEventListener('dblclick', (event) => this.pick(event));
    window.addEventListener('keydown', (event) => {
      if (event.ctrlKey || event.metaKey || event.altKey || /^(INPUT|SELECT|TEXTAREA)$/.test(event.target.tagName)) return;
      if (event.key === 'r' || event.key === 'R') this.resetView();
      if (event.key === 'f' || event.key === 'F') this.frameAll();
    });
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
    const loop = () => { this.renderer.render(this.scene, this.camera); requestAnimationFrame(loop); };
    loop();
  }

  buildControls(container) {
    const bar = control('div', { id: 'camera-controls' });
    const reset = control('button', { id: 'camera-reset', type: 'button', textContent: 'reset view',
      title: 'frame every place the devices have been, and keep framing them (R)' });
    reset.addEventListener('click', () => this.resetView());
    const frame = control('button', { id: 'camera-frame-all', type: 'button', textContent: 'frame all',
      title: 'fit every device where it is now, seen from here (F)' });
    frame.addEventListener('click', () => this.frameAll());
    this.followMenu = control('select', { id: 'camera-follow', title: 'keep a device in the centre (or double-click it)' });
    this.followMenu.append(...FOLLOWED.map(([value, text]) => control('option', { value, textContent: `follow ${text}` })));
    this.followMenu.addEventListener('change', () => this.setFollow(this.followMenu.value));
    const trails = control('input', { id: 'trails', type: 'checkbox', checked: true });
    trails.addEventListener('change', () => this.showTrails(trails.checked));
    const trailsLabel = control('label', { title: 'the last 90 records of each device' });
    trailsLabel.append(trails, ' trails');
    bar.append(reset, frame, this.followMenu, trailsLabel);
    container.appendChild(bar);
    const legend = control('div', { id: 'scene-legend',
      textContent: `metres · axes x red, y green (up), z blue, ${AXES_LENGTH} m long · grid squares ${GRID_SQUARE} m` });
    container.appendChild(legend);
  }

  showTrails(on) {
    for (const d of Object.values(this.devices)) if (d.trail) d.trail.line.visible = on;
  }

  // Keeps the device ('' or null: none) in the centre; the user may still
  // orbit and zoom around it.
  setFollow(name) {
    this.follow = name && this.devices[name] ? name : null;
    this.followMenu.value = this.follow ?? '';
    if (this.follow) {
      this.userView = true;
      this.keepFollowed();
    }
  }

  keepFollowed() {
    const followed = this.follow && this.devices[this.follow].object;
    if (!followed || !followed.visible) return;
    const shift = followed.position.clone().sub(this.controls.target);
    this.controls.target.add(shift);
    this.camera.position.add(shift);
    this.controls.update();
  }

  // Follows the device under a double click.
  pick(event) {
    const rect = this.renderer.domElement.getBoundingClientRect();
    const pointer = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1,
      -((event.clientY - rect.top) / rect.height) * 2 + 1);
    const ray = new THREE.Raycaster();
    ray.setFromCamera(pointer, this.camera);
    for (const hit of ray.intersectObjects(Object.values(this.devices).map((d) => d.object), true)) {
      const name = Object.keys(this.devices).find((key) => {
        let o = hit.object;
        while (o && o !== this.devices[key].object) o = o.parent;
        return o !== null;
      });
      if (name && name !== 'baseStation') { this.setFollow(name); return; }
    }
  }

  // Every device shown, where it is now, fitted from the direction the
  // camera looks; the view stays the user's.
  frameAll() {
    const box = new THREE.Box3();
    for (const d of Object.values(this.devices)) if (d.object.visible) box.expandByPoint(d.object.position);
    if (box.isEmpty()) return;
    this.setFollow(null);
    this.userView = true;
    const direction = this.camera.position.clone().sub(this.controls.target);
    if (direction.lengthSq() === 0) direction.set(1, 1, 1);
    fitBox(this.camera, this.controls.target, box, direction.normalize());
    this.controls.update();
  }

  resize() {
    const { clientWidth: w, clientHeight: h } = this.container;
    if (!w || !h) return;
    this.renderer.setSize(w, h);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    if (!this.userView) this.resetView();
  }

  // Frames the devices seen again, and follows them from then on.
  resetView() {
    this.setFollow(null);
    this.userView = false;
    this.framing.fit(this.camera, this.controls.target);
    this.controls.update();
  }

  // `fresh`: the record is a new one (a stream that has stopped keeps
  // sending the last record, which must not pile up in the trails).
  // `known`: a record has come at all (before that the record is all zero,
  // no place to frame).
  update(record, { fresh, known }) {
    for (const name of ['head', 'leftHand', 'rightHand']) {
      const d = this.devices[name];
      const r = record[name];
      // A controller with battery 0 is not there.
      d.object.visible = name === 'head' || r.battery > 0;
      d.object.position.fromArray(r.position);
      d.object.quaternion.fromArray(r.rotation).normalize();
      if (d.object.visible && known) this.framing.add(r.position);
      if (d.object.visible && fresh) d.trail.push(r.position);
    }
    // Only the base station's height is known: x = z = 0, and y where the
    // device frame's zero (the base station) lies once the head origin's
    // height is taken off, as the first-generation frames report it.
    const base = [0, -record.head.originPosition[1], 0];
    this.devices.baseStation.object.position.fromArray(base);
    if (known) this.framing.add(base);
    this.grid.position.y = this.framing.floorHeight();
    if (this.follow) this.keepFollowed();
    else if (!this.userView && this.framing.grown()) this.resetView();
  }
}
