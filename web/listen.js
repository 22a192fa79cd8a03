// Listening: one player for the page (libopenmpt in an AudioWorklet, from
// the chiptune3 package), loaded on the first click of a Play button, and
// one card playing at a time. A card plays its XM or its MOD; the switch
// between them keeps the song's position in seconds, to the nearest row.
// libopenmpt seeks to the first row that starts at or after the time asked
// for, so a switch late in a row asks for that time, and one early in a row
// asks for the row's own start, known from the positions reported.

const PLAYER_URL = new URL('./vendor/chiptune3/chiptune3.js', import.meta.url);
// How long the player may take to open a module or to start.
const WAIT_MS = 20000;
// After a seek, the positions the worklet had reported before it are stale;
// the first one this near the target is the new position.
const SEEK_TOLERANCE_S = 0.25;
// A seek whose position is not reported by then is taken as done.
const SEEK_WAIT_MS = 300;

let engine = null;   // Promise of { player, context, analyser }
let session = null;  // the card playing or loading

function withTimeout(promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} took too long`)), WAIT_MS); }),
  ]).finally(() => clearTimeout(timer));
}

function loadEngine() {
  engine ??= (async () => {
    const { ChiptuneJsPlayer } = await import(PLAYER_URL);
    const context = new AudioContext();
    const player = new ChiptuneJsPlayer({ context, repeatCount: 0 });
    await withTimeout(new Promise((resolve) => player.onInitialized(resolve)), 'starting the player');
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    player.gain.connect(analyser);
    analyser.connect(context.destination);
    player.onMetadata((meta) => session?.metadata(meta));
    player.onProgress((data) => session?.progress(data.pos, `${data.order}:${data.row}`));
    player.onEnded(() => session?.ended());
    player.onError((error) => session?.failed(error?.type));
    return { player, context, analyser };
  })();
  engine.catch(() => { engine = null; });
  return engine;
}

export const formatClock = (seconds) => {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};

const LABEL = { xm: 'XM', mod: 'MOD' };

// The controls of one card, and what they show.
function controls(section) {
  const get = (selector) => section.querySelector(selector);
  return {
    section,
    play: get('.play'),
    which: [...section.querySelectorAll('.which')],
    position: get('.position'),
    now: get('.now'),
    durations: get('.durations'),
    levelBar: get('.level-bar'),
    note: get('.listen-note'),
  };
}

function showNote(ui, text) {
  ui.note.textContent = text;
  ui.note.hidden = !text;
}

function showWhich(ui, which) {
  ui.section.dataset.which = which;
  for (const button of ui.which) button.setAttribute('aria-pressed', String(button.dataset.which === which));
}

function showPlaying(ui, state) {
  ui.section.dataset.playing = state;
  ui.play.textContent = state === 'playing' ? 'Pause' : state === 'loading' ? 'Loading…' : 'Play';
  ui.play.setAttribute('aria-pressed', String(state === 'playing'));
}

function showDurations(ui, durations) {
  const parts = [];
  for (const which of ['xm', 'mod']) {
    const seconds = durations[which];
    if (seconds === undefined) continue;
    ui.section.dataset[`${which}Duration`] = String(seconds);
    parts.push(seconds === null ? `${LABEL[which]} does not open` : `${LABEL[which]} ${formatClock(seconds)}`);
  }
  ui.durations.textContent = parts.length ? `of ${parts.join(' · ')}` : '';
}

class Session {
  constructor(ui, sources) {
    this.ui = ui;
    this.sources = sources;  // { xm: () => Promise<ArrayBuffer>, mod: () => Promise<ArrayBuffer> }
    this.buffers = {};
    this.durations = {};
    this.which = ui.section.dataset.which || 'mod';
    this.position = 0;
    this.state = 'loading';
    this.waiting = null;     // the open of a module: { resolve, reject }
    this.seekTarget = null;  // while a seek's new position has not been reported
    this.row = null;         // the row playing, its start and the previous row's, in seconds
    this.rowStart = null;
    this.previousRowStart = null;
    this.frame = 0;
  }

  metadata(meta) {
    this.waiting?.resolve(meta.dur);
  }

  failed(type) {
    // 'dur' comes before the metadata of a module with no length; the
    // metadata follows and says 0.
    if (type === 'dur') return;
    if (this.waiting) this.waiting.reject(new Error(type === 'ptr' ? 'does not open' : `stopped (${type})`));
    else this.stopWith(`The player stopped (${type}).`);
  }

  progress(seconds, row) {
    if (this.seekTarget !== null) {
      if (Math.abs(seconds - this.seekTarget) > SEEK_TOLERANCE_S && performance.now() - this.seekStarted < SEEK_WAIT_MS) return;
      this.seekTarget = null;
      delete this.ui.section.dataset.seeking;
      this.engine.player.setVol(1);
    }
    this.position = seconds;
    this.ui.section.dataset.position = String(seconds);
    if (row !== this.row) {
      this.row = row;
      this.previousRowStart = this.rowStart;
      this.rowStart = seconds;
    }
  }

  // The time to ask libopenmpt for, so that it goes on at the row start
  // nearest to `seconds` (in the row playing now).
  rowTime(seconds) {
    const { rowStart, previousRowStart } = this;
    if (rowStart === null || previousRowStart === null || seconds < rowStart) return seconds;
    const length = rowStart - previousRowStart;
    return seconds - rowStart <= length / 2 ? Math.max(0, rowStart - 0.01) : seconds;
  }

  ended() {
    if (this.state !== 'playing') return;
    this.engine.player.pause();
    this.position = 0;
    this.setState('ended');
  }

  setState(state) {
    this.state = state;
    showPlaying(this.ui, state === 'playing' ? 'playing' : state === 'loading' ? 'loading' : 'stopped');
    if (state === 'playing') this.draw();
  }

  // Opens one module in the player; resolves with its duration in seconds.
  open(which) {
    const opened = new Promise((resolve, reject) => { this.waiting = { resolve, reject }; });
    this.engine.player.play(this.buffers[which]);
    return withTimeout(opened, `opening the ${LABEL[which]}`).finally(() => { this.waiting = null; });
  }

  async start() {
    this.setState('loading');
    showNote(this.ui, '');
    this.engine = await loadEngine();
    await this.engine.context.resume();
    const { player } = this.engine;
    this.buffers.xm = await this.sources.xm();
    this.buffers.mod = await this.sources.mod();
    // Each module is opened once, muted, for its duration; the one to hear stays open.
    player.setVol(0);
    const order = this.which === 'mod' ? ['xm', 'mod'] : ['mod', 'xm'];
    for (const which of order) {
      try {
        this.durations[which] = await this.open(which);
      } catch {
        this.durations[which] = null;
      }
      if (session !== this) return;
    }
    showDurations(this.ui, this.durations);
    if (this.durations[this.which] === null) {
      const other = this.which === 'mod' ? 'xm' : 'mod';
      if (this.durations[other] === null) throw new Error('the player opens neither the XM nor the MOD');
      await this.switchTo(other);
      showNote(this.ui, `The player does not open the ${LABEL[this.which === 'mod' ? 'xm' : 'mod']}.`);
    }
    this.ui.position.max = String(this.durations[this.which] || 0);
    this.ui.position.disabled = false;
    this.seek(0);
    this.setState('playing');
  }

  seek(seconds) {
    this.seekTarget = seconds;
    this.row = null;
    this.rowStart = null;
    this.previousRowStart = null;
    this.seekStarted = performance.now();
    this.ui.section.dataset.seeking = 'true';
    this.position = seconds;
    this.engine.player.setVol(0);
    this.engine.player.setPos(seconds);
  }

  async switchTo(which) {
    if (which === this.which || this.durations[which] === null) return;
    const at = Math.min(this.rowTime(this.position), this.durations[which] || 0);
    const wasPlaying = this.state === 'playing';
    this.which = which;
    showWhich(this.ui, which);
    this.engine.player.setVol(0);
    await this.open(which);
    if (session !== this) return;
    this.ui.position.max = String(this.durations[which] || 0);
    this.seek(at);
    if (!wasPlaying) this.engine.player.pause();
  }

  toggle() {
    const { player } = this.engine;
    if (this.state === 'playing') {
      player.pause();
      this.setState('paused');
    } else if (this.state === 'ended') {
      this.seek(0);
      player.unpause();
      this.setState('playing');
    } else if (this.state === 'paused') {
      player.unpause();
      this.setState('playing');
    }
  }

  stopWith(note) {
    if (this.engine) {
      this.engine.player.stop();
      this.engine.player.setVol(1);
    }
    this.seekTarget = null;
    delete this.ui.section.dataset.seeking;
    cancelAnimationFrame(this.frame);
    this.ui.levelBar.style.width = '0';
    this.ui.position.disabled = true;
    this.setState('stopped');
    showNote(this.ui, note);
  }

  // The position and the level of the output, once a frame while playing.
  draw() {
    cancelAnimationFrame(this.frame);
    const samples = new Float32Array(this.engine.analyser.fftSize);
    const tick = () => {
      if (session !== this || this.state !== 'playing') return;
      this.engine.analyser.getFloatTimeDomainData(samples);
      let peak = 0;
      for (const value of samples) peak = Math.max(peak, Math.abs(value));
      this.ui.section.dataset.level = peak.toFixed(4);
      this.ui.levelBar.style.width = `${Math.min(100, peak * 100).toFixed(0)}%`;
      if (this.seekTarget === null) {
        this.ui.now.textContent = formatClock(this.position);
        if (document.activeElement !== this.ui.position) this.ui.position.value = String(this.position);
      }
      this.frame = requestAnimationFrame(tick);
    };
    this.frame = requestAnimationFrame(tick);
  }
}

// Stops whatever plays (a card re-converted or removed).
export function stopListening(section) {
  if (!session || (section && session.ui.section !== section)) return;
  session.stopWith('');
  session = null;
}

// Wires the Listen controls of a card; `sources` reads the XM and the MOD.
export function wireListening(section, sources) {
  const ui = controls(section);
  showWhich(ui, 'mod');
  showPlaying(ui, 'stopped');
  const mine = () => session && session.ui === ui ? session : null;

  ui.play.addEventListener('click', async () => {
    const current = mine();
    if (current) {
      if (current.state !== 'loading') current.toggle();
      return;
    }
    stopListening();
    const started = new Session(ui, sources);
    session = started;
    try {
      await started.start();
    } catch (error) {
      if (session === started) {
        started.stopWith(`The player could not play this card: ${error.message}.`);
        session = null;
      }
    }
  });

  for (const button of ui.which) {
    button.addEventListener('click', async () => {
      const current = mine();
      if (!current || current.state === 'loading') {
        showWhich(ui, button.dataset.which);
        return;
      }
      try {
        await current.switchTo(button.dataset.which);
      } catch (error) {
        current.stopWith(`The player could not switch: ${error.message}.`);
        session = null;
      }
    });
  }

  ui.position.addEventListener('change', () => {
    const current = mine();
    if (current && current.state !== 'loading') current.seek(Number(ui.position.value));
  });
}
