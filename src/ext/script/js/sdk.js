// The development kit plugins import as "@wendloft/sdk".
const host = globalThis.__wendloft;

const shape =
  "defineExtractor: expected an object like { handlers: { id: async (input, ctx) => [...] }, " +
  "engines: { id: { async start(job, ctx) {} } } }";

function isObject(v) {
  return typeof v === "object" && v !== null;
}

export function defineExtractor(def) {
  if (!isObject(def)) throw new TypeError(shape);
  if (def.handlers === undefined && def.engines === undefined) {
    throw new TypeError("defineExtractor: give handlers, engines, or both");
  }
  if (def.handlers !== undefined) {
    if (!isObject(def.handlers)) {
      throw new TypeError("defineExtractor: handlers must be an object of functions, by the id of the handler");
    }
    for (const [id, fn] of Object.entries(def.handlers)) {
      if (typeof fn !== "function") throw new TypeError("defineExtractor: handlers." + id + " must be a function");
    }
  }
  if (def.engines !== undefined) {
    if (!isObject(def.engines)) {
      throw new TypeError("defineExtractor: engines must be an object of { start(job, ctx) }, by the id of the engine");
    }
    for (const [id, e] of Object.entries(def.engines)) {
      if (!isObject(e) || typeof e.start !== "function") {
        throw new TypeError("defineExtractor: engines." + id + " must be { async start(job, ctx) { ... } }");
      }
    }
  }
  return def;
}

function fixGlobal(name, value) {
  Object.defineProperty(globalThis, name, { value, writable: false, configurable: false, enumerable: false });
}

// Timer callbacks pass through the host's counter first.
if (isObject(host) && typeof host.tick === "function") {
  const tick = host.tick;
  for (const name of ["setTimeout", "setInterval", "setImmediate"]) {
    const original = globalThis[name];
    if (typeof original !== "function") continue;
    const counted = function (fn, ...rest) {
      if (typeof fn !== "function") return original.call(this, fn, ...rest);
      return original.call(
        this,
        function (...args) {
          tick();
          return fn.apply(this, args);
        },
        ...rest,
      );
    };
    fixGlobal(name, counted);
  }
}

if (!Object.prototype.hasOwnProperty.call(globalThis, "defineExtractor")) fixGlobal("defineExtractor", defineExtractor);
