// TypeScript declarations for what quillmoor's script host offers a bundle.
// The host runs one JavaScript file (the bundle) on JavaScriptCore; these are its globals.

/** A value native code can take or give: texts, numbers, booleans, null, arrays, plain objects. */
type NativeValue = null | boolean | number | string | NativeValue[] | { [key: string]: NativeValue };

/** Ends a subscription. Calling remove() again does nothing. */
interface Subscription {
  remove(): void;
}

/**
 * The two listener methods every module that declares events has after its own methods. Scripts
 * call them through ModuleEvents, not directly.
 */
interface EventEmittingModule {
  startListening(eventName: string): void;
  stopListening(count: number): void;
}

/** Subscribes to the events one native module declares. */
declare class ModuleEvents {
  /** @throws TypeError when `module` is not a native module or declares no events. */
  constructor(module: EventEmittingModule);
  readonly eventNames: readonly string[];
  /** @throws TypeError for an event name the module does not declare, or a listener that is not a function. */
  subscribe(eventName: string, listener: (body: NativeValue) => void): Subscription;
}

/** Opened links (URLs the application was asked to open, web-browsing pages it was asked to continue), as absolute texts. */
declare const links: {
  /**
   * Each link goes to the listeners subscribed when it arrives; after remove() a listener is never
   * called again. Links opened while nobody listens wait for the next subscription.
   */
  subscribe(listener: (url: string) => void): Subscription;
};

/** Ends the run with `status` (an integer from 0 to 255); no script code is called after it. */
declare function endRun(status: number): void;

/** The bundle registers its root component here; the root view runs it once the bundle has run. */
declare const rootComponents: {
  register(name: string, component: (initialProperties: { [key: string]: NativeValue }) => void): void;
};

/** The arguments given after the bundle on the command line (quillmoor --bundle FILE ARGUMENT...). */
declare const scriptArguments: readonly string[];

declare function setTimeout(callback: (...args: any[]) => void, delay?: number, ...args: any[]): number;
declare function setInterval(callback: (...args: any[]) => void, delay?: number, ...args: any[]): number;
declare function clearTimeout(id: number | undefined): void;
declare function clearInterval(id: number | undefined): void;

declare const performance: {
  /** Milliseconds since the host began, from a monotonic clock, with a fraction finer than a millisecond. */
  now(): number;
};

declare const console: {
  /** To standard output. */
  log(...values: unknown[]): void;
  info(...values: unknown[]): void;
  /** To standard error. */
  warn(...values: unknown[]): void;
  error(...values: unknown[]): void;
};

// ---- BackgroundManager: the programme guide ----

/** One programme; every field is the document's text as written, or null when it had none. */
interface Programme {
  stop: string | null;
  title: string | null;
  channel: string | null;
  desc: string | null;
  start: string | null;
}

/** A stored channel with all its programmes that had not ended when the guide was loaded. */
interface Channel {
  id: string;
  display_name: string;
  icon: string | null;
  programmes: Programme[];
}

/** A channel with its next two programmes that have not ended; a missing icon is "". */
interface ChannelSummary {
  id: string;
  display_name: string;
  icon: string;
  programmes: [Programme, Programme];
}

/**
 * The programme-guide module. Arguments of the wrong kind (a string or NaN for the page, a number
 * for a text, too few or too many arguments) throw a TypeError at the call. Promises are only ever
 * resolved; finding nothing resolves null, an empty list or 0.
 */
declare const BackgroundManager: EventEmittingModule & {
  /**
   * Empties the guide, then loads the XMLTV document at `url`. The callback gets (true) when the
   * guide was stored, (null, "error") when the document could not be read, and is never called
   * when `url` is no URL or the transfer failed. null is taken as the empty text.
   */
  getEpg(url: string | null, callback: (...result: [true] | [null, 'error']) => void): void;
  /** The number of stored channels. */
  getCount(callback: (count: number) => void): void;
  getCountPromise(): Promise<number>;
  /** The programme on air now on the channel, or null. null is taken as the empty id. */
  getCurrentEPGById(epgId: string | null): Promise<Programme | null>;
  /** The summaries among the 20 store entries of page `paging` (its fraction dropped toward zero). */
  getEPGListWithPaging(paging: number): Promise<ChannelSummary[]>;
  /** Summaries of the channels whose name contains `text`, ignoring letter case; null matches none. */
  getEpgListWithSearch(text: string | null): Promise<ChannelSummary[]>;
  /** The channel with all its programmes, or null. null is taken as the empty id. */
  getEpgWithId(epgId: string | null): Promise<Channel | null>;
};
/** BackgroundManager declares this one event and never sends it. */
type BackgroundManagerEvent = 'getEpgEvent';

// ---- OrientationLock: the orientations the application allows ----

/**
 * The one process-wide mask of allowed orientations: portrait 2, portrait upside down 4,
 * landscape right 8, landscape left 16. The launch sets 2 on phones; pads and macs keep 30.
 */
declare const OrientationLock: {
  /**
   * Sets the mask and resolves with it. A mask without any of the four bits, or with another bit,
   * changes nothing and rejects with code "E_ORIENTATION_MASK".
   */
  setAllowedOrientations(mask: number): Promise<number>;
  allowedOrientations(): Promise<number>;
};

// ---- Terminal: the person at the keyboard (the application's; quillmoor's default script uses it) ----

/** A guide location typed by a person: the URL a load takes, or why the text names no guide. */
type TypedGuide = { url: string } | { problem: string };

declare const Terminal: {
  /**
   * Synchronous: true when standard input and standard output are both terminals and standard
   * input is the script's: the launcher reads no links from it (--keep-running).
   */
  isInteractive(): boolean;
  /**
   * Writes `prompt` (when not null or "") to standard output, then resolves with the next line of
   * standard input without its line end, or with null at end of input (Ctrl-D). The line is read
   * off the script's thread: timers and loads go on while it waits, and a pending read keeps the
   * run alive. Ctrl-C ends the program as usual.
   */
  readLine(prompt: string | null): Promise<string | null>;
  /**
   * Synchronous: an http, https or file URL (scheme in any letter case) as it stands when it is a
   * valid URL; the path of an existing file, relative to the current directory or absolute, as its
   * absolute file URL, %-escaped (spaces, non-ASCII characters, '%', '#', '?'); "-" as the file
   * URL of standard input, read to its end once (not from a terminal, nor when it carries the
   * links of --keep-running); otherwise
   * { problem }, one sentence such as '"x" is neither an http, https or file URL nor the path of
   * an existing file'.
   */
  locateGuide(text: string | null): TypedGuide;
  /** Synchronous: true when the launcher hands the script links, at launch or from standard input. */
  linksExpected(): boolean;
  /** Synchronous: true when the launcher reads links from standard input (--keep-running). */
  linksFromInput(): boolean;
  /**
   * Resolves with null once the launcher has read and handed over the last link of standard
   * input, at once when it reads none; until then it keeps the run alive.
   */
  linkInputEnd(): Promise<null>;
  /** Synchronous: the width of the terminal that standard output is, or null when it is none. */
  columns(): number | null;
  /** Synchronous: a URL (or what was typed as one) with its secrets written as "***". */
  forDisplay(text: string | null): string;
};

// ---- GuideViewer: what the viewer learns of the guide module natively (the application's) ----

/** How one load ended: stored, or not, with the load's diagnostic line. */
type LoadEnd = { stored: true } | { stored: false; reason: string };

declare const GuideViewer: {
  /**
   * The end of the oldest load the script started (getEpg) whose end it has not taken yet, once
   * that load has ended, a transfer error included; null at once when the program watches no
   * loads.
   */
  nextLoadEnd(): Promise<LoadEnd | null>;
  /** Synchronous: the guide module's "now", in milliseconds since 1970. */
  now(): number;
  /** Synchronous: pins the clock at a guide time; its instant in milliseconds, or null (and
   * nothing pinned) when the text is not a guide time. */
  pinClock(text: string | null): number | null;
  /** Synchronous: whether the clock is pinned. */
  clockPinned(): boolean;
  /** Synchronous: the instant a guide time names, in milliseconds, or null when the guide module
   * would not read it as a time. */
  readTime(text: string | null): number | null;
  /** Synchronous: the status the program ends with when its run ends by itself (0..255). */
  setEndStatus(status: number): void;
  /** Synchronous: the milliseconds of a minute of the viewer's timers (60000; tests set less). */
  minute(): number;
};
