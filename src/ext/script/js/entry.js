// The module the host calls: it runs the plugin's handlers and engines with an input and a ctx
// built from the host functions.
import "@wendloft/sdk";
import * as main from "wendloft:main";

const host = globalThis.__wendloft;
const builtinFetch = globalThis.fetch;
const plugin = main.default;

const shape = "the default export must be defineExtractor({ handlers: { ... }, engines: { ... } })";

function isObject(v) {
  return typeof v === "object" && v !== null;
}

function part(name) {
  const v = isObject(plugin) ? plugin[name] : undefined;
  if (v === undefined || v === null) return {};
  if (!isObject(v)) throw new TypeError(shape + ": " + name + " is not an object");
  return v;
}

function table() {
  if (!isObject(plugin) || (plugin.handlers === undefined && plugin.engines === undefined)) {
    throw new TypeError(shape);
  }
  return part("handlers");
}

function deepFreeze(v) {
  if (isObject(v) && !Object.isFrozen(v)) {
    Object.freeze(v);
    for (const k of Object.keys(v)) deepFreeze(v[k]);
  }
  return v;
}

function textOf(v) {
  if (typeof v === "string") return v;
  if (v instanceof Error) return v.name + ": " + v.message;
  try {
    const j = JSON.stringify(v);
    if (j !== undefined) return j;
  } catch (e) {}
  return String(v);
}

function call(name, ...args) {
  if (!isObject(host) || typeof host[name] !== "function") {
    throw new Error("the host offers no " + name);
  }
  return host[name](...args);
}

function argList(what, args) {
  if (args === undefined || args === null) return [];
  if (!Array.isArray(args)) throw new TypeError(what + ": the arguments must be an array of strings");
  return args.map(String);
}

function optionsOf(what, opts) {
  if (opts === undefined || opts === null) return {};
  if (!isObject(opts)) throw new TypeError(what + ": the options must be an object");
  return opts;
}

function makeT(texts) {
  return function t(key, fallback, vars) {
    if (isObject(fallback) && vars === undefined) {
      vars = fallback;
      fallback = undefined;
    }
    let text;
    if (isObject(texts) && Object.prototype.hasOwnProperty.call(texts, key)) text = String(texts[key]);
    else if (fallback !== undefined) text = String(fallback);
    else text = String(key);
    if (isObject(vars)) {
      text = text.replace(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (whole, name) =>
        Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
      );
    }
    return text;
  };
}

function makeCtx(arg, settings) {
  const log = {};
  for (const level of ["debug", "info", "warn", "error"]) {
    log[level] = (...parts) => call("log", level, parts.map(textOf).join(" "));
  }
  const hash = (algo) => (text) => call("hash", algo, String(text));
  const ctx = {
    lang: typeof arg.lang === "string" && arg.lang !== "" ? arg.lang : "en",
    platform: Object.freeze({
      os: typeof arg.os === "string" ? arg.os : "",
      arch: typeof arg.arch === "string" ? arg.arch : "",
    }),
    t: makeT(arg.texts),
    fail(code, params) {
      call("fail", String(code), isObject(params) ? params : {});
    },
    fetch(url, init) {
      return builtinFetch(String(url), init);
    },
    log: Object.freeze(log),
    crypto: Object.freeze({
      sha1: hash("sha1"),
      sha256: hash("sha256"),
      md5: hash("md5"),
      hmacSHA256: (key, text) => call("hmac", String(key), String(text)),
      base64Encode: (text) => call("base64Encode", String(text)),
      base64Decode: (text) => call("base64Decode", String(text)),
      randomUUID: () => call("uuid"),
    }),
    storage: Object.freeze({
      async get(key) {
        const v = await call("kvGet", String(key));
        return v === null || v === undefined ? undefined : JSON.parse(v);
      },
      async set(key, value) {
        const j = JSON.stringify(value);
        if (j === undefined) throw new TypeError("storage.set: the value cannot be stored as JSON");
        return call("kvSet", String(key), j);
      },
      async delete(key) {
        return call("kvDelete", String(key));
      },
      async keys() {
        return call("kvKeys");
      },
    }),
    settings,
    browser: Object.freeze({ render: (url) => call("render", String(url)) }),
    xml: Object.freeze({ parse: (text) => JSON.parse(call("xmlParse", String(text))) }),
    exec(name, args, opts) {
      opts = optionsOf("ctx.exec", opts);
      const plain = {};
      for (const [k, v] of Object.entries(opts)) if (k !== "onLine") plain[k] = v;
      let cb;
      if (typeof opts.onLine === "function") {
        const onLine = opts.onLine;
        cb = (line) => onLine(line.stream, line.text);
      } else if (opts.onLine !== undefined && opts.onLine !== null) {
        throw new TypeError("ctx.exec: onLine must be a function");
      }
      const list = argList("ctx.exec", args);
      return cb ? call("exec", String(name), list, plain, cb) : call("exec", String(name), list, plain);
    },
    service(name, args, opts) {
      const list = argList("ctx.service", args);
      return call("service", String(name), list, optionsOf("ctx.service", opts));
    },
    proxyFor: (url) => call("proxyFor", String(url)),
    programs: Object.freeze({ available: (name) => call("programAvailable", String(name)) }),
  };
  return ctx;
}

function engineMembers(ctx) {
  ctx.progress = (p) => {
    if (!isObject(p)) throw new TypeError("ctx.progress: expected { downloaded, size, speed, path }");
    const out = {};
    const num = (k, v) => {
      if (typeof v !== "number" || !Number.isFinite(v)) throw new TypeError("ctx.progress: " + k + " must be a number");
      out[k] = v;
    };
    if (p.downloaded !== undefined) num("downloaded", p.downloaded);
    for (const k of ["size", "speed"]) if (p[k] !== undefined && p[k] !== null) num(k, p[k]);
    for (const k of ["path", "remote"]) if (p[k] !== undefined && p[k] !== null) out[k] = String(p[k]);
    return call("engineProgress", out);
  };
  ctx.checkpoint = (state) => {
    const j = JSON.stringify(state);
    if (j === undefined) throw new TypeError("ctx.checkpoint: the state cannot be stored as JSON");
    return call("engineCheckpoint", j);
  };
  ctx.done = (r) => {
    const path = isObject(r) && typeof r.path === "string" ? r.path : "";
    const remote = isObject(r) && typeof r.remote === "string" ? r.remote : "";
    if (path === "" && remote === "") {
      throw new TypeError("ctx.done: expected { path }, or { remote } for files on another machine");
    }
    return call("engineDone", path, remote);
  };
  ctx.reserveName = (name) => call("reserveName", String(name));
  return ctx;
}

export function handlers() {
  const h = table();
  return Object.keys(h).filter((id) => typeof h[id] === "function");
}

export function engines() {
  table();
  const e = part("engines");
  return Object.keys(e).filter((id) => isObject(e[id]) && typeof e[id].start === "function");
}

export function engineActions() {
  table();
  const e = part("engines");
  const out = [];
  for (const id of Object.keys(e)) {
    if (!isObject(e[id])) continue;
    if (typeof e[id].pause === "function") out.push(id + "/pause");
    if (typeof e[id].remove === "function") out.push(id + "/remove");
  }
  return out;
}

export async function resolve(arg) {
  const h = table();
  const id = arg.handler;
  if (!Object.prototype.hasOwnProperty.call(h, id) || typeof h[id] !== "function") {
    throw new Error("the plugin has no handler " + id);
  }
  const settings = deepFreeze(isObject(arg.settings) ? arg.settings : {});
  const ctx = Object.freeze(makeCtx(arg, settings));
  const input = Object.freeze({
    url: arg.url,
    settings,
    options: deepFreeze(isObject(arg.options) ? arg.options : {}),
  });
  const out = await h[id](input, ctx);
  if (Array.isArray(out)) return out;
  if (isObject(out) && Array.isArray(out.resources)) return out;
  throw new TypeError(
    "the handler must return an array of resources, or { resources, options }, not " +
      (out === null ? "null" : typeof out),
  );
}

export async function engine(arg) {
  const e = part("engines");
  const id = arg.engine;
  const fn = typeof arg.fn === "string" && arg.fn !== "" ? arg.fn : "start";
  if (!Object.prototype.hasOwnProperty.call(e, id) || !isObject(e[id]) || typeof e[id][fn] !== "function") {
    throw new Error("the plugin has no engine " + id);
  }
  const settings = deepFreeze(isObject(arg.settings) ? arg.settings : {});
  const ctx = Object.freeze(engineMembers(makeCtx(arg, settings)));
  const job = Object.assign({}, isObject(arg.job) ? arg.job : {});
  if (typeof job.state === "string") job.state = JSON.parse(job.state);
  else delete job.state;
  const out = await e[id][fn](deepFreeze(job), ctx);
  if (fn === "start" && isObject(out)) {
    const path = typeof out.path === "string" ? out.path : "";
    const remote = typeof out.remote === "string" ? out.remote : "";
    if (path !== "" || remote !== "") call("engineDone", path, remote);
  }
  return out === undefined ? null : out;
}
