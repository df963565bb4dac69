// The video-site plugin: a handler that asks yt-dlp what a page holds, and an engine that has
// yt-dlp download it.
//
// The handler runs `yt-dlp -J` on the link and turns the JSON it prints into one resource for a
// video, or one per entry for a playlist, with the qualities and subtitles the user may choose.
// The engine runs yt-dlp for one resource: it reserves the file name, keeps what it needs to go on
// after a pause in its checkpoint, and reads yt-dlp's progress lines.
//
// ffmpeg is optional. It is asked for at every resolution and at the start of every download:
// without it only formats that are one file with picture and sound are offered, audio keeps its
// own format, subtitles stay files beside the video, and MP3 is not offered.
import { defineExtractor } from "@wendloft/sdk";

// What this module uses of the development kit's ctx.
interface ExecResult {
  code: number;
  signal?: string;
  stdoutTail: string;
  stderrTail: string;
  truncated: boolean;
}

interface ExecOptions {
  proxyFor?: string;
  interrupt?: boolean;
  maxLine?: number;
  tail?: number;
  cookies?: string;
  files?: Record<string, string>;
  onLine?: (stream: "stdout" | "stderr", text: string) => void;
}

interface Ctx {
  t(key: string, fallback?: string): string;
  fail(code: string, params?: Record<string, string>): never;
  log: { info(...parts: unknown[]): void; warn(...parts: unknown[]): void };
  exec(name: string, args: string[], opts?: ExecOptions): Promise<ExecResult>;
  programs: { available(name: string): boolean };
}

interface EngineCtx extends Ctx {
  reserveName(name: string): string;
  checkpoint(state: unknown): void;
  progress(p: { downloaded?: number; size?: number; speed?: number; path?: string }): void;
  done(r: { path: string }): void;
}

type Options = Record<string, string[]>;

interface Input {
  url: string;
  options: Options;
}

interface Job {
  url: string;
  dir: string;
  filename?: string;
  limit: number;
  state?: State;
  options: Options;
  headers: Record<string, string>;
  meta: Record<string, string>;
}

// What a download keeps across pauses: the file's name without its extension, its folder, and
// whether ffmpeg merged the formats, so that a download that starts again takes the same ones.
interface State {
  stem: string;
  dir: string;
  merge: boolean;
}

const PROTOCOL = "ext:official.yt-dlp/video";
const MIB16 = 16 * 1024 * 1024;
// The waits before asking again when a site answers with no formats (it often does at first).
const RETRY_WAITS = [3000, 8000];
const NO_FORMATS = /no video formats found/i;

const SUBTITLE_PATTERN = "[A-Za-z]{2,3}([-_][A-Za-z0-9]{1,8}){0,3}";
const QUALITY_PATTERN = "[1-9][0-9]{0,3}";
const GROUP_HEIGHTS = [2160, 1440, 1080, 720, 480, 360];
const MAX_HEIGHTS = 5;
const MAX_SUBTITLES = 12;
const MAX_NAME = 120;

// ---- the user's choice ----

interface Choice {
  audio: boolean; // the audio alone
  mp3: boolean; // the audio alone, converted to MP3
  height: number; // the tallest height wanted; 0 for the best
  subtitles: string[];
}

function choiceOf(options: Options): Choice {
  const quality = (options.quality ?? [])[0] ?? "";
  const mp3 = quality === "mp3";
  const audio = mp3 || quality === "audio";
  const height = /^[0-9]+$/.test(quality) ? Number(quality) : 0;
  const wanted = new RegExp("^(?:" + SUBTITLE_PATTERN + ")$");
  const subtitles = audio ? [] : (options.subtitles ?? []).filter((s) => wanted.test(s));
  return { audio, mp3, height, subtitles };
}

function extensionOf(c: Choice): string {
  if (c.mp3) return ".mp3";
  if (c.audio) return ".m4a";
  return ".mp4";
}

// A file name from a title: characters that file systems refuse become "_", control characters
// go, and the name is cut to 120 characters.
function fileName(title: string, c: Choice): string {
  const cleaned = title
    .trim()
    .replace(/[/\\:*?"<>|]/g, "_")
    .replace(/[\u0000-\u001f]/g, "");
  let name = Array.from(cleaned).slice(0, MAX_NAME).join("");
  if (name === "" || name === "." || name === "..") name = "video";
  return name + extensionOf(c);
}

// ---- running yt-dlp ----

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The detail of a failed run: yt-dlp's last "ERROR: " line, else its last line.
function failureDetail(r: ExecResult): string {
  const lines = r.stderrTail.split("\n").filter((l) => l.trim() !== "");
  for (let i = lines.length - 1; i >= 0; i--) {
    if (lines[i].startsWith("ERROR: ")) return lines[i].slice("ERROR: ".length);
  }
  return lines.length > 0 ? lines[lines.length - 1] : "yt-dlp failed";
}

function failedRun(ctx: Ctx, r: ExecResult): never {
  return ctx.fail("media.failed", { Detail: failureDetail(r) });
}

// Runs yt-dlp, and again after 3 and 8 seconds while it fails because the site gave no formats
// (again: whether to try once more, asked after each such failure).
async function runYtDlp(ctx: Ctx, args: string[], opts: ExecOptions, again: () => boolean = () => true) {
  let r = await ctx.exec("yt-dlp", args, opts);
  for (const wait of RETRY_WAITS) {
    if (r.code === 0 || !NO_FORMATS.test(r.stderrTail) || !again()) break;
    ctx.log.info("the site gave no formats; asking again", "after=" + wait / 1000 + "s");
    await sleep(wait);
    r = await ctx.exec("yt-dlp", args, opts);
  }
  return r;
}

// ---- what the probe's JSON says ----

interface Format {
  height?: number;
  vcodec?: string;
  acodec?: string;
}

interface Info {
  _type?: string;
  title?: string;
  duration?: number;
  uploader?: string;
  thumbnail?: string;
  formats?: Format[];
  subtitles?: Record<string, unknown>;
  entries?: Entry[];
}

interface Entry {
  url?: string;
  webpage_url?: string;
  title?: string;
  duration?: number;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const seconds = (v: unknown): number => (typeof v === "number" && v > 0 && v <= 10_000_000 ? v : 0);
const isWebLink = (v: string) => v.startsWith("https://") || v.startsWith("http://");

// The distinct heights of the formats with a picture (with sound as well when single), tallest first.
function heightsOf(info: Info, single: boolean): number[] {
  const seen = new Set<number>();
  for (const f of Array.isArray(info.formats) ? info.formats : []) {
    if (typeof f !== "object" || f === null) continue;
    if (f.vcodec === "none" || (single && f.acodec === "none")) continue;
    if (typeof f.height === "number" && f.height > 0) seen.add(f.height);
  }
  return [...seen].sort((a, b) => b - a);
}

function subtitlesOf(info: Info): string[] {
  const subs = info.subtitles;
  if (typeof subs !== "object" || subs === null) return [];
  return Object.keys(subs)
    .filter((k) => k !== "live_chat")
    .sort();
}

// ---- the options offered ----

function qualityOption(ctx: Ctx, heights: number[], ffmpeg: boolean) {
  const values = [{ value: "best", label: ctx.t("handlers.video.options.quality.values.best", "Best") }];
  for (const h of heights) values.push({ value: String(h), label: h + "p" });
  values.push({ value: "audio", label: ctx.t("handlers.video.options.quality.values.audio", "Audio") });
  if (ffmpeg) values.push({ value: "mp3", label: ctx.t("handlers.video.options.quality.values.mp3", "MP3") });
  return {
    key: "quality",
    label: ctx.t("handlers.video.options.quality", "Quality"),
    kind: "single",
    values,
    default: "best",
    pattern: QUALITY_PATTERN,
    reresolve: false,
  };
}

function subtitlesOption(ctx: Ctx, languages: string[]) {
  const named: Record<string, string> = { zh: "Chinese", en: "English", ja: "Japanese" };
  return {
    key: "subtitles",
    label: ctx.t("handlers.video.options.subtitles", "Subtitles"),
    kind: "multi",
    values: languages.map((l) => ({
      value: l,
      label: l in named ? ctx.t("handlers.video.options.subtitles.values." + l, named[l]) : l,
    })),
    hideWhen: { quality: ["audio", "mp3"] },
    pattern: SUBTITLE_PATTERN,
    reresolve: false,
  };
}

// At most 12 languages: Chinese ones first, then English ones, then the rest, each in its order.
function offeredSubtitles(languages: string[]): string[] {
  const zh = languages.filter((l) => l.startsWith("zh"));
  const en = languages.filter((l) => l.startsWith("en"));
  const rest = languages.filter((l) => !l.startsWith("zh") && !l.startsWith("en"));
  return [...zh, ...en, ...rest].slice(0, MAX_SUBTITLES);
}

// ---- the handler ----

async function resolveVideo(input: Input, ctx: Ctx) {
  const url = input.url.split("#")[0];
  const choice = choiceOf(input.options);
  const ffmpeg = ctx.programs.available("ffmpeg");
  if (choice.mp3 && !ffmpeg) ctx.fail("tool.unavailable", { Tool: "ffmpeg" });

  const args = ["--encoding", "utf-8", "-J", "--no-playlist", "--flat-playlist", "--no-warnings", "--no-colors"];
  args.push("--cookies", "{cookies}", "--", url);
  const r = await runYtDlp(ctx, args, { proxyFor: url, maxLine: MIB16, tail: MIB16, cookies: url });
  if (r.code !== 0) failedRun(ctx, r);
  let info: Info;
  try {
    info = JSON.parse(r.stdoutTail);
  } catch {
    return ctx.fail("media.failed", { Detail: "unreadable output" });
  }
  if (typeof info !== "object" || info === null || Array.isArray(info)) {
    return ctx.fail("media.failed", { Detail: "unreadable output" });
  }

  if (info._type === "playlist") {
    const resources = [];
    for (const e of Array.isArray(info.entries) ? info.entries : []) {
      if (typeof e !== "object" || e === null) continue;
      const link = text(e.webpage_url) || text(e.url);
      if (!isWebLink(link)) continue;
      const media: Record<string, unknown> = {};
      if (text(e.title) !== "") media.title = e.title;
      if (seconds(e.duration) > 0) media.duration = e.duration;
      resources.push({ url: link, protocol: PROTOCOL, filename: fileName(text(e.title), choice), media, playlist: true });
    }
    if (resources.length === 0) ctx.fail("media.failed", { Detail: "an empty playlist" });
    const options = [qualityOption(ctx, GROUP_HEIGHTS, ffmpeg), subtitlesOption(ctx, ["zh", "en", "ja"])];
    return { resources, options };
  }

  const title = text(info.title).trim();
  const uploader = text(info.uploader).trim();
  const thumbnail = isWebLink(text(info.thumbnail)) ? text(info.thumbnail) : "";
  const heights = heightsOf(info, false);
  const languages = subtitlesOf(info);

  const media: Record<string, unknown> = { title };
  if (seconds(info.duration) > 0) media.duration = info.duration;
  if (uploader !== "") media.uploader = uploader;
  const meta: Record<string, string> = {};
  if (heights.length > 0) meta.qualities = heights.join(",");
  if (languages.length > 0) meta.subtitles = languages.join(",");
  if (thumbnail !== "") meta.thumbnail = thumbnail;
  if (title !== "") meta.title = title;

  const offered = (ffmpeg ? heights : heightsOf(info, true)).slice(0, MAX_HEIGHTS);
  const options: unknown[] = [qualityOption(ctx, offered, ffmpeg)];
  if (languages.length > 0) options.push(subtitlesOption(ctx, offeredSubtitles(languages)));
  const resource = { url, protocol: PROTOCOL, filename: fileName(title, choice), media, meta };
  return { resources: [resource], options };
}

// ---- the engine ----

// yt-dlp's format selector for the choice.
function formatOf(c: Choice, merge: boolean): string {
  if (c.audio) return "ba/b";
  if (c.height > 0) {
    const h = String(c.height);
    return merge ? `bv*[height<=${h}]+ba/b[height<=${h}]/b` : `b[height<=${h}]/b`;
  }
  return merge ? "bv*+ba/b" : "b";
}

// The wanted languages widened to those the video has: "en" takes "en", "en-US" and "en-GB".
function widenSubtitles(wanted: string[], meta: Record<string, string>): string[] {
  const have = text(meta.subtitles)
    .split(",")
    .filter((l) => l !== "");
  if (have.length === 0) return wanted;
  const out: string[] = [];
  for (const w of wanted) {
    const lw = w.toLowerCase();
    for (const l of have) {
      const ll = l.toLowerCase();
      if ((ll === lw || ll.startsWith(lw + "-")) && !out.includes(l)) out.push(l);
    }
  }
  return out;
}

// A yt-dlp configuration file that adds the request headers: the file stays readable by this
// user only, where arguments would show them to every user of the machine.
function headerConfig(headers: Record<string, string>): string {
  const quote = (s: string) => "'" + s.replace(/'/g, `'"'"'`) + "'";
  return Object.entries(headers)
    .map(([name, value]) => "--add-header " + quote(name + ":" + value) + "\n")
    .join("");
}

// Reads yt-dlp's progress lines. A downloaded count that falls back means the next file began
// (the audio after the video): the finished file's total goes into a base that later reports add.
class ProgressReader {
  path = "";
  bytes = false;
  private base = 0;
  private last = 0;
  private lastTotal = 0;
  private readonly ctx: EngineCtx;

  constructor(ctx: EngineCtx) {
    this.ctx = ctx;
  }

  line(text: string) {
    if (text.startsWith("WENDPATH ")) {
      this.path = text.slice("WENDPATH ".length);
      this.ctx.progress({ path: this.path });
      return;
    }
    if (!text.startsWith("WEND ")) return;
    const [downloaded, total, estimate, speed] = text.slice("WEND ".length).split(" ").map(Number);
    if (!Number.isFinite(downloaded) || downloaded < 0) return;
    let size = Number.isFinite(total) && total > 0 ? total : 0;
    if (size === 0 && Number.isFinite(estimate) && estimate > 0) size = Math.round(estimate);
    if (downloaded < this.last) this.base += this.lastTotal > 0 ? this.lastTotal : this.last;
    this.last = downloaded;
    this.lastTotal = size;
    this.bytes = this.bytes || downloaded > 0;
    const report: { downloaded: number; size?: number; speed?: number; path?: string } = {
      downloaded: this.base + downloaded,
    };
    if (size > 0) report.size = this.base + size;
    report.speed = Number.isFinite(speed) && speed > 0 ? speed : 0;
    if (this.path !== "") report.path = this.path;
    this.ctx.progress(report);
  }
}

async function download(job: Job, ctx: EngineCtx) {
  const choice = choiceOf(job.options);
  let state = job.state;
  if (!state || typeof state.stem !== "string" || typeof state.dir !== "string") {
    const name = ctx.reserveName(job.filename || "video.mp4");
    const dot = name.lastIndexOf(".");
    state = { stem: dot > 0 ? name.slice(0, dot) : name, dir: job.dir, merge: true };
  }
  const ffmpeg = ctx.programs.available("ffmpeg");
  if (choice.mp3 && !ffmpeg) ctx.fail("tool.unavailable", { Tool: "ffmpeg" });
  const merge = ffmpeg && (choice.mp3 || state.merge !== false);
  state = { stem: state.stem, dir: state.dir, merge };
  ctx.checkpoint(state);
  ctx.progress({ path: state.dir + "/" + state.stem + extensionOf(choice) });

  const output = (state.dir + "/" + state.stem).replace(/%/g, "%%") + ".%(ext)s";
  const args = ["--encoding", "utf-8", "--newline", "--no-playlist", "--no-colors", "--no-warnings"];
  args.push("--continue", "--progress", "--progress-template");
  args.push(
    "download:WEND %(progress.downloaded_bytes)s %(progress.total_bytes)s " +
      "%(progress.total_bytes_estimate)s %(progress.speed)s",
  );
  args.push("--print", "after_move:WENDPATH %(filepath)s", "-f", formatOf(choice, merge), "-o", output);
  if (merge) {
    args.push("--ffmpeg-location", "{program:ffmpeg}");
    if (!choice.audio) args.push("--merge-output-format", "mp4");
  }
  if (choice.mp3) args.push("-x", "--audio-format", "mp3", "--audio-quality", "0");
  const subtitles = widenSubtitles(choice.subtitles, job.meta ?? {});
  if (subtitles.length > 0) {
    args.push("--write-subs", "--sub-langs", subtitles.join(","));
    if (merge) args.push("--embed-subs");
  }
  if (job.limit > 0) args.push("--limit-rate", String(job.limit));
  const opts: ExecOptions = { interrupt: true, proxyFor: job.url, tail: 64 * 1024, cookies: job.url };
  const headers = job.headers ?? {};
  if (Object.keys(headers).length > 0) {
    args.push("--config-locations", "{file:headers}");
    opts.files = { headers: headerConfig(headers) };
  }
  args.push("--cookies", "{cookies}", "--", job.url);

  let reader = new ProgressReader(ctx);
  opts.onLine = (stream, line) => {
    if (stream === "stdout") reader.line(line);
  };
  // Asked again only while nothing came: once bytes or a path came, the failure stands.
  const r = await runYtDlp(ctx, args, opts, () => {
    const fresh = !reader.bytes && reader.path === "";
    if (fresh) reader = new ProgressReader(ctx);
    return fresh;
  });
  if (r.code !== 0) failedRun(ctx, r);
  if (reader.path === "") ctx.fail("media.failed", { Detail: "yt-dlp told of no file" });
  ctx.done({ path: reader.path });
}

export default defineExtractor({
  handlers: {
    video: (input: Input, ctx: Ctx) => resolveVideo(input, ctx),
  },
  engines: {
    video: {
      start: (job: Job, ctx: EngineCtx) => download(job, ctx),
    },
  },
});
