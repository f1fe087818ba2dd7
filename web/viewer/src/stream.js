// The record stream from the tool: an EventSource on /events that comes back
// by itself after the tool or the connection goes away, and a watchdog that
// calls the stream stale when the library stops publishing (the tool says so)
// or when no event arrives at all (the tool is gone); a replay the user has
// paused is paused, not stale.
export const STALE_SECONDS = 2;

// A stream the tool refused (every stream taken: 503) is asked for again
// after this long; EventSource itself gives up on an answer other than 200.
const REOPEN_MS = 2000;

export function openStream({ onEvent, onState }) {
  let lastEvent = 0;
  let lastStatus = null;
  let connected = false;
  const open = () => {
    const source = new EventSource('events');
    source.onopen = () => { connected = true; };
    source.onerror = () => {
      connected = false;
      if (source.readyState === EventSource.CLOSED) setTimeout(open, REOPEN_MS);
    };
    source.onmessage = (message) => {
      let event;
      try { event = JSON.parse(message.data); } catch { return; }
      lastEvent = performance.now();
      lastStatus = event.status;
      onEvent(event);
    };
  };
  open();
  const judge = () => {
    const quiet = lastEvent ? (performance.now() - lastEvent) / 1000 : Infinity;
    let state;
    if (!lastEvent) state = connected ? 'waiting' : 'connecting';
    else if (quiet > STALE_SECONDS) state = connected ? 'stale' : 'disconnected';
    else if (lastStatus?.replay?.paused) state = 'paused';
    else if (lastStatus?.stale) state = lastStatus.records > 0 ? 'stale' : 'waiting';
    else state = 'live';
    onState(state, quiet);
  };
  setInterval(judge, 250);
}
