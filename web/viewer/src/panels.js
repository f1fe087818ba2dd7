// The side panel: each device's pose, the controllers' buttons and touchpads,
// the batteries, and the stream's state in the status bar.
const BUTTONS = [
  [0x01, 'pad'], [0x02, '1'], [0x04, '2'], [0x08, '3'], [0x10, '4'], [0x20, 'touch'],
  [0x40, '6'], [0x80, '7'], [0x100, 'up'], [0x200, 'down'], [0x400, 'left'], [0x800, 'right'],
];
const fmt = (v) => (v == null ? '–' : (v >= 0 ? '+' : '') + Number(v).toFixed(3));
const vec = (v) => v.map(fmt).join(' ');

function buildButtons(element) {
  element.replaceChildren(...BUTTONS.map(([bit, label]) => {
    const b = document.createElement('span');
    b.className = 'button';
    b.dataset.bit = bit;
    b.textContent = label;
    return b;
  }));
}

export class Panels {
  constructor() {
    this.el = {};
    for (const name of ['head', 'leftHand', 'rightHand', 'baseStation']) {
      const root = document.getElementById(`dev-${name}`);
      this.el[name] = {
        pose: root.querySelector('.pose'),
        buttons: root.querySelector('.buttons'),
        dot: root.querySelector('.dot'),
        pad: root.querySelector('.pad'),
        battery: root.querySelector('.battery'),
      };
      if (this.el[name].buttons) buildButtons(this.el[name].buttons);
    }
    // A controller's frame rate from its sequence number (it counts frames, mod 256).
    this.rates = { leftHand: { seq: null, frames: 0, since: performance.now(), rate: 0 },
      rightHand: { seq: null, frames: 0, since: performance.now(), rate: 0 } };
  }

  frameRate(name, sequence) {
    const r = this.rates[name];
    if (r.seq !== null) r.frames += (sequence - r.seq + 256) % 256;
    r.seq = sequence;
    const now = performance.now();
    if (now - r.since >= 1000) { r.rate = (r.frames * 1000) / (now - r.since); r.frames = 0; r.since = now; }
    return r.rate;
  }

  showInputs(e, buttons, touched, x, y) {
    for (const b of e.buttons.children) b.classList.toggle('on', (buttons & Number(b.dataset.bit)) !== 0);
    e.pad.classList.toggle('touched', touched !== 0);
    e.dot.style.left = `${50 + 45 * x}%`;
    e.dot.style.top = `${50 - 45 * y}%`;
  }

  // No button held, no finger on a touchpad.
  releaseInputs() {
    for (const name of ['leftHand', 'rightHand']) this.showInputs(this.el[name], 0, 0, 0, 0);
  }

  update(record, status) {
    const h = record.head;
    this.el.head.pose.textContent = `pos ${vec(h.position)} m\nrot ${vec(h.rotation)}\nstatus ${h.statusFlag}`;
    ['leftHand', 'rightHand'].forEach((name, i) => {
      const c = record[name];
      const e = this.el[name];
      e.pose.textContent = `pos ${vec(c.position)} m\nrot ${vec(c.rotation)}\nseq ${c.sequence}  ${this.frameRate(name, c.sequence).toFixed(0)} frames/s`;
      // A stale record's buttons are the last ones seen, not the ones held.
      if (status.stale) this.showInputs(e, 0, 0, 0, 0);
      else this.showInputs(e, c.buttons, c.touched, c.touchpadX, c.touchpadY);
      e.battery.textContent = c.battery > 0
        ? `battery: raw level ${c.battery}, battery number ${status.batteryNumbers[i]}`
        : 'not connected';
    });
    const base = record.baseStation;
    this.el.baseStation.pose.textContent = `height ${fmt(base.position[1])} m`;
    this.el.baseStation.battery.textContent =
      `battery: raw level ${base.battery}, battery number ${status.batteryNumbers[2]}`;
  }
}

export function showStreamState(state, status, quietSeconds, pageRate) {
  const badge = document.getElementById('stream-state');
  badge.textContent = state;
  badge.className = `state ${state}`;
  badge.dataset.state = state;
  if (status) {
    document.getElementById('source').textContent = status.source;
    document.getElementById('rate').textContent = `${status.recordsPerSecond.toFixed(1)} records/s (${status.records} in all)`;
    const c = status.counters;
    document.getElementById('drops').textContent = c
      ? `dropped: ${c.crcDrops} check byte, ${c.peerDrops} other senders${c.udpPeer ? `; bridge ${c.udpPeer}` : ''}`
      : '';
  }
  document.getElementById('page-rate').textContent = `${pageRate.toFixed(1)} events/s`;
  let since = '';
  if (state === 'stale' && status?.secondsSinceRecord >= 0) since = `no new record for ${Math.max(status.secondsSinceRecord, quietSeconds).toFixed(1)} s`;
  else if (state === 'disconnected') since = `no word from the tool for ${quietSeconds.toFixed(1)} s, reconnecting`;
  document.getElementById('since').textContent = since;
}
