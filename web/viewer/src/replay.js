// The replay's bar: pause and resume (also the space bar), the speed, and a
// scrubber over the recording's records. Each is a POST to the tool's
// /control; the bar shows what the tool says of the replay in every event.
const SPEEDS = [0.25, 0.5, 1, 2, 4];

export class ReplayBar {
  constructor(root) {
    this.root = root;
    this.toggle = root.querySelector('#replay-toggle');
    this.speed = root.querySelector('#replay-speed');
    this.scrubber = root.querySelector('#replay-scrubber');
    this.position = root.querySelector('#replay-position');
    this.error = root.querySelector('#replay-error');
    this.speed.replaceChildren(...SPEEDS.map((s) => new Option(`${s}×`, String(s))));
    this.state = null;
    // While the user holds the scrubber it stays where they put it.
    this.scrubbing = false;
    this.toggle.addEventListener('click', () => this.togglePause());
    this.speed.addEventListener('change', () => this.send({ command: 'speed', speed: Number(this.speed.value) }));
    this.scrubber.addEventListener('input', () => {
      this.scrubbing = true;
      this.showPosition(Number(this.scrubber.value));
    });
    this.scrubber.addEventListener('change', () => {
      this.scrubbing = false;
      this.send({ command: 'seek', position: Number(this.scrubber.value) });
    });
    window.addEventListener('keydown', (event) => {
      if (event.key !== ' ' || !this.state || /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(event.target.tagName)) return;
      event.preventDefault();
      this.togglePause();
    });
  }

  togglePause() {
    if (this.state) this.send({ command: this.state.paused || this.state.ended ? 'resume' : 'pause' });
  }

  async send(request) {
    try {
      const answer = await fetch('control', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request),
      });
      if (!answer.ok) throw new Error((await answer.text()).trim());
      this.error.textContent = '';
      this.show(await answer.json());
    } catch (error) {
      this.error.textContent = error.message;
    }
  }

  showPosition(position) {
    const { records } = this.state;
    this.position.textContent = `record ${position} of ${records} (${((100 * position) / Math.max(1, records)).toFixed(1)} %)`;
  }

  // replay: the status's replay, or undefined for a live source.
  show(replay) {
    this.root.hidden = !replay;
    if (!replay) return;
    this.state = replay;
    this.toggle.textContent = replay.paused || replay.ended ? 'play' : 'pause';
    this.toggle.dataset.paused = String(replay.paused);
    if (!SPEEDS.includes(replay.speed) && !this.speed.querySelector(`option[value="${replay.speed}"]`)) {
      this.speed.append(new Option(`${replay.speed}×`, String(replay.speed)));
    }
    if (document.activeElement !== this.speed) this.speed.value = String(replay.speed);
    this.speed.disabled = !replay.timed;
    this.speed.title = replay.timed ? 'the recorded pace times this'
      : 'the recording has no delays (the library made it): it plays as fast as it is read';
    this.scrubber.max = String(Math.max(0, replay.records - 1));
    if (!this.scrubbing) {
      this.scrubber.value = String(Math.min(replay.position, replay.records - 1));
      this.showPosition(replay.position);
    }
  }
}
