// Small time plots of the positions: one per device, x, y and z over the
// last seconds.
import uPlot from 'uplot';

const WINDOW_SECONDS = 10;
const SERIES = [
  { label: 'x', stroke: '#d9534f' },
  { label: 'y', stroke: '#5cb85c' },
  { label: 'z', stroke: '#428bca' },
];

export class PositionPlots {
  constructor(container, names) {
    this.plots = names.map(([name, title]) => {
      const box = document.createElement('div');
      box.className = 'plot';
      container.appendChild(box);
      const data = [[], [], [], []];
      const plot = new uPlot({
        title, width: 360, height: 150, legend: { show: true },
        scales: { x: { time: false } },
        axes: [{ label: 's' }, { label: 'm' }],
        series: [{ label: 't' }, ...SERIES.map((s) => ({ ...s, width: 1.5 }))],
      }, data, box);
      return { name, data, plot };
    });
    this.start = performance.now();
    this.gap = false;
  }

  // No new record: the plots stand still, and the next point starts a new
  // line rather than one drawn across the pause.
  pause() {
    this.gap = true;
  }

  update(record) {
    const t = (performance.now() - this.start) / 1000;
    for (const p of this.plots) {
      const pos = record[p.name].position;
      const last = p.data[0].length ? p.data[0][p.data[0].length - 1] : null;
      if (this.gap && last !== null && last < t) {
        p.data[0].push((last + t) / 2);
        for (let i = 1; i <= 3; i += 1) p.data[i].push(null);
      }
      p.data[0].push(t);
      for (let i = 0; i < 3; i += 1) p.data[i + 1].push(pos[i]);
      while (p.data[0].length && p.data[0][0] < t - WINDOW_SECONDS) p.data.forEach((column) => column.shift());
      p.plot.setData(p.data);
    }
    this.gap = false;
  }
}
