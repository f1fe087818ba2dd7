// The kit in 3D: the base station, the head and the two controllers with
// their orientations and short trails. The record's frame is three.js's own:
// y up, metres, quaternions x, y, z, w.
import * as THREE from 'three';

const TRAIL_LENGTH = 90;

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
    this.camera = new THREE.PerspectiveCamera(50, 1, 0.01, 100);
    // From behind and above the base station, towards where the kit is worn.
    this.camera.position.set(1.2, 0.9, 0.5);
    this.camera.lookAt(0, 0, -1.3);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 2.0));
    const sun = new THREE.DirectionalLight(0xffffff, 1.5);
    sun.position.set(2, 4, 3);
    this.scene.add(sun);
    this.scene.add(new THREE.GridHelper(4, 16, 0x999999, 0xcccccc));
    this.scene.add(new THREE.AxesHelper(0.3));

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
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
    const loop = () => { this.renderer.render(this.scene, this.camera); requestAnimationFrame(loop); };
    loop();
  }

  resize() {
    const { clientWidth: w, clientHeight: h } = this.container;
    if (!w || !h) return;
    this.renderer.setSize(w, h);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
  }

  update(record) {
    for (const name of ['head', 'leftHand', 'rightHand']) {
      const d = this.devices[name];
      const r = record[name];
      // A controller with battery 0 is not there.
      d.object.visible = name === 'head' || r.battery > 0;
      d.object.position.fromArray(r.position);
      d.object.quaternion.fromArray(r.rotation).normalize();
      if (d.object.visible) d.trail.push(r.position);
    }
    // Only the base station's height is known; it stands at the origin.
    this.devices.baseStation.object.position.set(0, record.baseStation.position[1], 0);
  }
}
