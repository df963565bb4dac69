// The web-style classes of every runtime (fetch, Headers, Request, Response, AbortController,
// URL, URLSearchParams, TextEncoder, TextDecoder, atob, btoa, queueMicrotask) over the natives
// the host leaves on the global, which this script takes and removes.
(function () {
  "use strict";
  const N = globalThis.__webNatives;
  delete globalThis.__webNatives;

  function define(name, value) {
    Object.defineProperty(globalThis, name, { value, writable: true, configurable: true, enumerable: false });
  }
  function tag(cls, name) {
    Object.defineProperty(cls.prototype, Symbol.toStringTag, { value: name, configurable: true });
  }
  const isObject = (v) => (typeof v === "object" && v !== null) || typeof v === "function";

  class DOMException extends Error {
    constructor(message = "", name = "Error") {
      super(String(message));
      Object.defineProperty(this, "name", { value: String(name), writable: true, configurable: true });
    }
  }
  const abortError = () => new DOMException("This operation was aborted", "AbortError");

  // ---- bytes and text ----

  function bytesOf(v) {
    if (v instanceof Uint8Array) return v;
    if (v instanceof ArrayBuffer) return new Uint8Array(v);
    if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    return null;
  }
  function concat(chunks, total) {
    const out = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }

  class TextEncoder {
    get encoding() {
      return "utf-8";
    }
    encode(input = "") {
      return N.encode(String(input));
    }
  }
  tag(TextEncoder, "TextEncoder");

  const tdState = new WeakMap();
  class TextDecoder {
    constructor(label = "utf-8", options = {}) {
      const l = String(label).trim().toLowerCase();
      if (l !== "utf-8" && l !== "utf8" && l !== "unicode-1-1-utf-8") {
        throw new RangeError("TextDecoder: only utf-8 is supported, not " + JSON.stringify(String(label)));
      }
      const o = isObject(options) ? options : {};
      tdState.set(this, { fatal: !!o.fatal, ignoreBOM: !!o.ignoreBOM });
    }
    get encoding() {
      return "utf-8";
    }
    get fatal() {
      return tdState.get(this).fatal;
    }
    get ignoreBOM() {
      return tdState.get(this).ignoreBOM;
    }
    decode(input) {
      const st = tdState.get(this);
      if (!st) throw new TypeError("TextDecoder.decode: not a TextDecoder");
      if (input === undefined) return "";
      const b = bytesOf(input);
      if (!b) throw new TypeError("TextDecoder.decode: the input must be an ArrayBuffer or a view of one");
      const t = N.decode(b, st.fatal, st.ignoreBOM);
      if (t === null) throw new TypeError("TextDecoder.decode: the bytes are not UTF-8");
      return t;
    }
  }
  tag(TextDecoder, "TextDecoder");

  const b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  function btoa(data) {
    const s = String(data);
    let out = "";
    for (let i = 0; i < s.length; i += 3) {
      const c = [s.charCodeAt(i), s.charCodeAt(i + 1), s.charCodeAt(i + 2)];
      for (let j = 0; j < 3 && i + j < s.length; j++) {
        if (c[j] > 0xff) throw new DOMException("btoa: the text holds a character outside Latin-1", "InvalidCharacterError");
      }
      const n = (c[0] << 16) | ((c[1] || 0) << 8) | (c[2] || 0);
      out += b64[(n >> 18) & 63] + b64[(n >> 12) & 63];
      out += i + 1 < s.length ? b64[(n >> 6) & 63] : "=";
      out += i + 2 < s.length ? b64[n & 63] : "=";
    }
    return out;
  }
  function atob(data) {
    let s = String(data).replace(/[\t\n\f\r ]/g, "");
    if (s.length % 4 === 0) s = s.replace(/==?$/, "");
    if (s.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(s)) {
      throw new DOMException("atob: the text is not correctly encoded", "InvalidCharacterError");
    }
    let out = "";
    let bits = 0;
    let n = 0;
    for (let i = 0; i < s.length; i++) {
      n = (n << 6) | b64.indexOf(s[i]);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += String.fromCharCode((n >> bits) & 0xff);
      }
    }
    return out;
  }

  function queueMicrotask(fn) {
    if (typeof fn !== "function") throw new TypeError("queueMicrotask: the argument must be a function");
    Promise.resolve().then(() => fn());
  }

  // ---- URLSearchParams and URL ----

  function formDecode(s) {
    const b = N.encode(s.replace(/\+/g, " "));
    const out = [];
    const hex = (c) => (c >= 48 && c <= 57 ? c - 48 : c >= 65 && c <= 70 ? c - 55 : c >= 97 && c <= 102 ? c - 87 : -1);
    for (let i = 0; i < b.length; i++) {
      if (b[i] === 37 && i + 2 < b.length && hex(b[i + 1]) >= 0 && hex(b[i + 2]) >= 0) {
        out.push(hex(b[i + 1]) * 16 + hex(b[i + 2]));
        i += 2;
      } else {
        out.push(b[i]);
      }
    }
    return N.decode(new Uint8Array(out), false, true);
  }
  function formEncode(s) {
    let out = "";
    for (const c of N.encode(s)) {
      if ((c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 42 || c === 45 || c === 46 || c === 95) {
        out += String.fromCharCode(c);
      } else if (c === 32) {
        out += "+";
      } else {
        out += "%" + (c < 16 ? "0" : "") + c.toString(16).toUpperCase();
      }
    }
    return out;
  }
  function parseForm(s) {
    const list = [];
    for (const piece of s.split("&")) {
      if (piece === "") continue;
      const eq = piece.indexOf("=");
      const k = eq < 0 ? piece : piece.slice(0, eq);
      const v = eq < 0 ? "" : piece.slice(eq + 1);
      list.push([formDecode(k), formDecode(v)]);
    }
    return list;
  }

  const spState = new WeakMap();
  class URLSearchParams {
    constructor(init = "") {
      let list = [];
      if (init instanceof URLSearchParams) {
        list = spState.get(init).list.map((p) => [p[0], p[1]]);
      } else if (isObject(init) && typeof init[Symbol.iterator] === "function") {
        for (const pair of init) {
          const p = Array.from(pair);
          if (p.length !== 2) throw new TypeError("URLSearchParams: each pair must have two members");
          list.push([String(p[0]), String(p[1])]);
        }
      } else if (isObject(init)) {
        for (const k of Object.keys(init)) list.push([k, String(init[k])]);
      } else {
        const s = String(init);
        list = parseForm(s.startsWith("?") ? s.slice(1) : s);
      }
      spState.set(this, { list, url: null });
    }
    get size() {
      return spState.get(this).list.length;
    }
    append(name, value) {
      spState.get(this).list.push([String(name), String(value)]);
      syncURL(this);
    }
    delete(name, value) {
      const st = spState.get(this);
      name = String(name);
      st.list = st.list.filter((p) => p[0] !== name || (value !== undefined && p[1] !== String(value)));
      syncURL(this);
    }
    get(name) {
      const p = spState.get(this).list.find((q) => q[0] === String(name));
      return p ? p[1] : null;
    }
    getAll(name) {
      return spState.get(this).list.filter((q) => q[0] === String(name)).map((q) => q[1]);
    }
    has(name, value) {
      return spState.get(this).list.some((q) => q[0] === String(name) && (value === undefined || q[1] === String(value)));
    }
    set(name, value) {
      const st = spState.get(this);
      name = String(name);
      const i = st.list.findIndex((q) => q[0] === name);
      if (i < 0) {
        st.list.push([name, String(value)]);
      } else {
        st.list[i][1] = String(value);
        st.list = st.list.filter((q, j) => j <= i || q[0] !== name);
      }
      syncURL(this);
    }
    sort() {
      const st = spState.get(this);
      st.list = st.list
        .map((p, i) => [p, i])
        .sort((a, b) => (a[0][0] < b[0][0] ? -1 : a[0][0] > b[0][0] ? 1 : a[1] - b[1]))
        .map((x) => x[0]);
      syncURL(this);
    }
    forEach(fn, self) {
      for (const [k, v] of spState.get(this).list) fn.call(self, v, k, this);
    }
    *entries() {
      for (const [k, v] of spState.get(this).list) yield [k, v];
    }
    *keys() {
      for (const [k] of spState.get(this).list) yield k;
    }
    *values() {
      for (const [, v] of spState.get(this).list) yield v;
    }
    [Symbol.iterator]() {
      return this.entries();
    }
    toString() {
      return spState.get(this).list.map(([k, v]) => formEncode(k) + "=" + formEncode(v)).join("&");
    }
  }
  tag(URLSearchParams, "URLSearchParams");

  function parseURL(u, b) {
    const p = N.parseURL(u, b);
    if (typeof p === "string") throw new TypeError(p);
    return p;
  }
  const urlState = new WeakMap();
  function syncURL(params) {
    const u = spState.get(params).url;
    if (!u) return;
    const s = params.toString();
    const st = urlState.get(u);
    st.parts = parseURL(compose(st.parts, { search: s === "" ? "" : "?" + s }));
  }
  function compose(p, change) {
    const q = Object.assign({}, p, change);
    const user = q.username !== "" || q.password !== "" ? q.username + (q.password !== "" ? ":" + q.password : "") + "@" : "";
    const auth = q.host !== "" || q.special ? "//" + user + q.host : "";
    return q.protocol + auth + q.pathname + q.search + q.hash;
  }
  function prefixed(v, c) {
    v = String(v);
    return v === "" || v === c ? "" : v.startsWith(c) ? v : c + v;
  }

  class URL {
    constructor(url, base) {
      urlState.set(this, { parts: parseURL(String(url), base === undefined ? undefined : String(base)), params: null });
    }
    static canParse(url, base) {
      try {
        new URL(url, base);
        return true;
      } catch (e) {
        return false;
      }
    }
    #set(change) {
      const st = urlState.get(this);
      try {
        st.parts = parseURL(compose(st.parts, change));
      } catch (e) {
        return;  // an invalid change leaves the URL as it was
      }
      if (st.params) spState.get(st.params).list = parseForm(st.parts.search.slice(1));
    }
    get href() {
      return urlState.get(this).parts.href;
    }
    set href(v) {
      const st = urlState.get(this);
      st.parts = parseURL(String(v));
      if (st.params) spState.get(st.params).list = parseForm(st.parts.search.slice(1));
    }
    get origin() {
      const p = urlState.get(this).parts;
      return p.special ? p.protocol + "//" + p.host : "null";
    }
    get protocol() {
      return urlState.get(this).parts.protocol;
    }
    set protocol(v) {
      v = String(v).replace(/:.*$/, "");
      if (/^[A-Za-z][A-Za-z0-9+.-]*$/.test(v)) this.#set({ protocol: v.toLowerCase() + ":" });
    }
    get username() {
      return urlState.get(this).parts.username;
    }
    set username(v) {
      this.#set({ username: encodeURIComponent(String(v)) });
    }
    get password() {
      return urlState.get(this).parts.password;
    }
    set password(v) {
      this.#set({ password: encodeURIComponent(String(v)) });
    }
    get host() {
      return urlState.get(this).parts.host;
    }
    set host(v) {
      this.#set({ host: String(v) });
    }
    get hostname() {
      return urlState.get(this).parts.hostname;
    }
    set hostname(v) {
      const p = urlState.get(this).parts;
      this.#set({ host: String(v) + (p.port !== "" ? ":" + p.port : "") });
    }
    get port() {
      return urlState.get(this).parts.port;
    }
    set port(v) {
      v = String(v);
      if (v !== "" && !/^[0-9]+$/.test(v)) return;
      const p = urlState.get(this).parts;
      this.#set({ host: p.hostname.includes(":") ? "[" + p.hostname + "]" : p.hostname + (v !== "" ? ":" + v : "") });
    }
    get pathname() {
      return urlState.get(this).parts.pathname;
    }
    set pathname(v) {
      v = String(v);
      this.#set({ pathname: v.startsWith("/") || v === "" ? v : "/" + v });
    }
    get search() {
      return urlState.get(this).parts.search;
    }
    set search(v) {
      this.#set({ search: prefixed(v, "?") });
    }
    get hash() {
      return urlState.get(this).parts.hash;
    }
    set hash(v) {
      this.#set({ hash: prefixed(v, "#") });
    }
    get searchParams() {
      const st = urlState.get(this);
      if (!st.params) {
        st.params = new URLSearchParams(st.parts.search);
        spState.get(st.params).url = this;
      }
      return st.params;
    }
    toString() {
      return this.href;
    }
    toJSON() {
      return this.href;
    }
  }
  tag(URL, "URL");

  // ---- AbortController ----

  const sigState = new WeakMap();
  const kInternal = Symbol("internal");
  class AbortSignal {
    constructor(key) {
      if (key !== kInternal) throw new TypeError("AbortSignal: use an AbortController");
      sigState.set(this, { aborted: false, reason: undefined, listeners: [] });
      this.onabort = null;
    }
    static abort(reason) {
      const s = new AbortSignal(kInternal);
      fire(s, reason);
      return s;
    }
    get aborted() {
      return sigState.get(this).aborted;
    }
    get reason() {
      return sigState.get(this).reason;
    }
    throwIfAborted() {
      const st = sigState.get(this);
      if (st.aborted) throw st.reason;
    }
    addEventListener(type, fn, opts) {
      if (String(type) !== "abort" || typeof fn !== "function") return;
      const st = sigState.get(this);
      if (!st.listeners.some((l) => l.fn === fn)) st.listeners.push({ fn, once: isObject(opts) && !!opts.once });
    }
    removeEventListener(type, fn) {
      const st = sigState.get(this);
      st.listeners = st.listeners.filter((l) => l.fn !== fn);
    }
  }
  tag(AbortSignal, "AbortSignal");
  function fire(s, reason) {
    const st = sigState.get(s);
    if (st.aborted) return;
    st.aborted = true;
    st.reason = reason === undefined ? abortError() : reason;
    const event = { type: "abort", target: s };
    const ls = st.listeners;
    st.listeners = ls.filter((l) => !l.once);
    if (typeof s.onabort === "function") s.onabort.call(s, event);
    for (const l of ls) l.fn.call(s, event);
  }
  // Listeners of the host's own, which no script can remove.
  function onAbort(s, fn) {
    sigState.get(s).listeners.push({ fn, once: true });
  }

  const ctlState = new WeakMap();
  class AbortController {
    constructor() {
      ctlState.set(this, new AbortSignal(kInternal));
    }
    get signal() {
      return ctlState.get(this);
    }
    abort(reason) {
      fire(ctlState.get(this), reason);
    }
  }
  tag(AbortController, "AbortController");

  // ---- Headers ----

  const hState = new WeakMap();
  function headerName(n) {
    n = String(n);
    if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(n)) throw new TypeError("Headers: " + JSON.stringify(n) + " is not a valid header name");
    return n.toLowerCase();
  }
  function headerValue(v) {
    v = String(v).replace(/^[\t ]+|[\t ]+$/g, "");
    if (/[\r\n\0]/.test(v)) throw new TypeError("Headers: a header value cannot hold CR, LF or NUL");
    return v;
  }
  class Headers {
    constructor(init) {
      hState.set(this, { list: [], immutable: false });
      if (init === undefined || init === null) return;
      if (init instanceof Headers) {
        for (const p of hState.get(init).list) this.append(p[0], p[1]);
      } else if (isObject(init) && typeof init[Symbol.iterator] === "function") {
        for (const pair of init) {
          const p = Array.from(pair);
          if (p.length !== 2) throw new TypeError("Headers: each pair must have two members");
          this.append(p[0], p[1]);
        }
      } else if (isObject(init)) {
        for (const k of Object.keys(init)) this.append(k, init[k]);
      } else {
        throw new TypeError("Headers: give an object, a list of pairs or Headers");
      }
    }
    #mutable() {
      if (hState.get(this).immutable) throw new TypeError("Headers: these headers cannot be changed");
      return hState.get(this);
    }
    append(name, value) {
      const n = headerName(name);
      const v = headerValue(value);
      this.#mutable().list.push([n, v]);
    }
    delete(name) {
      const n = headerName(name);
      const st = this.#mutable();
      st.list = st.list.filter((p) => p[0] !== n);
    }
    get(name) {
      const n = headerName(name);
      const vs = hState.get(this).list.filter((p) => p[0] === n).map((p) => p[1]);
      return vs.length ? vs.join(", ") : null;
    }
    getSetCookie() {
      return hState.get(this).list.filter((p) => p[0] === "set-cookie").map((p) => p[1]);
    }
    has(name) {
      const n = headerName(name);
      return hState.get(this).list.some((p) => p[0] === n);
    }
    set(name, value) {
      const n = headerName(name);
      const v = headerValue(value);
      const st = this.#mutable();
      const i = st.list.findIndex((p) => p[0] === n);
      if (i < 0) st.list.push([n, v]);
      else {
        st.list[i][1] = v;
        st.list = st.list.filter((p, j) => j <= i || p[0] !== n);
      }
    }
    *entries() {
      const names = [...new Set(hState.get(this).list.map((p) => p[0]))].sort();
      for (const n of names) {
        if (n === "set-cookie") for (const v of this.getSetCookie()) yield [n, v];
        else yield [n, this.get(n)];
      }
    }
    *keys() {
      for (const [k] of this.entries()) yield k;
    }
    *values() {
      for (const [, v] of this.entries()) yield v;
    }
    forEach(fn, self) {
      for (const [k, v] of this.entries()) fn.call(self, v, k, this);
    }
    [Symbol.iterator]() {
      return this.entries();
    }
  }
  tag(Headers, "Headers");
  function frozenHeaders(list) {
    const h = new Headers();
    const st = hState.get(h);
    for (const [k, v] of list) st.list.push([String(k).toLowerCase(), String(v)]);
    st.immutable = true;
    return h;
  }

  // ---- bodies ----

  // A body: bytes, or a network response read once and shared by its clones.
  function extractBody(body, headers) {
    if (body === undefined || body === null) return null;
    let bytes = bytesOf(body);
    let type = null;
    if (bytes) {
      bytes = bytes.slice();
    } else if (body instanceof URLSearchParams) {
      bytes = N.encode(body.toString());
      type = "application/x-www-form-urlencoded;charset=UTF-8";
    } else {
      bytes = N.encode(String(body));
      type = "text/plain;charset=UTF-8";
    }
    if (type && !headers.has("content-type")) hState.get(headers).list.push(["content-type", type]);
    return { bytes };
  }
  function readAll(src) {
    if (src === null) return Promise.resolve(new Uint8Array(0));
    if (src.bytes) return Promise.resolve(src.bytes);
    if (!src.promise) {
      src.promise = (async () => {
        const chunks = [];
        let total = 0;
        for (;;) {
          if (src.signal && src.signal.aborted) throw src.signal.reason;
          let c;
          try {
            c = await N.read(src.id);
          } catch (e) {
            if (src.signal && src.signal.aborted) throw src.signal.reason;
            throw new TypeError(e && e.message !== undefined ? e.message : String(e));
          }
          if (c === null) break;
          chunks.push(c);
          total += c.length;
        }
        return concat(chunks, total);
      })();
    }
    return src.promise;
  }
  function consume(self, st) {
    if (st.used) return Promise.reject(new TypeError("the body has been read already"));
    st.used = true;
    return readAll(st.body);
  }
  const bodyMethods = (stateOf) => ({
    get bodyUsed() {
      return stateOf(this).used;
    },
    text() {
      return consume(this, stateOf(this)).then((b) => N.decode(b, false, false));
    },
    json() {
      return this.text().then((t) => JSON.parse(t));
    },
    arrayBuffer() {
      return consume(this, stateOf(this)).then((b) =>
        b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? b.buffer : b.slice().buffer,
      );
    },
  });
  function mixBody(cls, stateOf) {
    const m = bodyMethods(stateOf);
    for (const k of Object.getOwnPropertyNames(m)) {
      Object.defineProperty(cls.prototype, k, Object.getOwnPropertyDescriptor(m, k));
    }
  }

  // ---- Request ----

  const reqState = new WeakMap();
  const methods = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"];
  class Request {
    constructor(input, init) {
      const o = init === undefined || init === null ? {} : init;
      if (!isObject(o)) throw new TypeError("Request: the init must be an object");
      const from = input instanceof Request ? reqState.get(input) : null;
      const url = from ? from.url : new URL(String(input)).href;
      let method = from ? from.method : "GET";
      if (o.method !== undefined) {
        method = String(o.method);
        if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(method)) throw new TypeError("Request: " + JSON.stringify(method) + " is not a valid method");
        if (methods.includes(method.toUpperCase())) method = method.toUpperCase();
        if (["CONNECT", "TRACE", "TRACK"].includes(method.toUpperCase())) throw new TypeError("Request: the method " + method + " is not allowed");
      }
      const headers = new Headers(o.headers !== undefined ? o.headers : from ? from.headers : undefined);
      let body = null;
      if (o.body !== undefined && o.body !== null) body = extractBody(o.body, headers);
      else if (from && from.body) {
        if (from.used) throw new TypeError("Request: the body of the request given has been read already");
        body = from.body;
      }
      if (body && (method === "GET" || method === "HEAD")) throw new TypeError("Request: a " + method + " request cannot have a body");
      const redirect = o.redirect !== undefined ? String(o.redirect) : from ? from.redirect : "follow";
      if (!["follow", "manual", "error"].includes(redirect)) throw new TypeError("Request: redirect must be follow, manual or error");
      const signal = o.signal !== undefined ? o.signal : from ? from.signal : null;
      if (signal !== null && !(signal instanceof AbortSignal)) throw new TypeError("Request: signal must be an AbortSignal");
      reqState.set(this, { url, method, headers, body, redirect, signal, used: false });
    }
    get url() {
      return reqState.get(this).url;
    }
    get method() {
      return reqState.get(this).method;
    }
    get headers() {
      return reqState.get(this).headers;
    }
    get redirect() {
      return reqState.get(this).redirect;
    }
    get signal() {
      return reqState.get(this).signal;
    }
    clone() {
      const st = reqState.get(this);
      if (st.used) throw new TypeError("Request.clone: the body has been read already");
      return new Request(this);
    }
  }
  mixBody(Request, (r) => reqState.get(r));
  tag(Request, "Request");

  // ---- Response ----

  const resState = new WeakMap();
  class Response {
    constructor(body, init) {
      if (body === kInternal) return;
      const o = init === undefined || init === null ? {} : init;
      if (!isObject(o)) throw new TypeError("Response: the init must be an object");
      const status = o.status === undefined ? 200 : Number(o.status);
      if (!Number.isInteger(status) || status < 200 || status > 599) throw new RangeError("Response: the status must be from 200 to 599");
      const statusText = o.statusText === undefined ? "" : String(o.statusText);
      if (/[\r\n]/.test(statusText)) throw new TypeError("Response: the status text cannot hold a line break");
      const headers = new Headers(o.headers);
      const b = extractBody(body, headers);
      if (b && [101, 204, 205, 304].includes(status)) throw new TypeError("Response: a " + status + " response cannot have a body");
      resState.set(this, { status, statusText, headers, body: b, url: "", redirected: false, type: "default", used: false });
    }
    static error() {
      const r = new Response(kInternal);
      resState.set(r, { status: 0, statusText: "", headers: frozenHeaders([]), body: null, url: "", redirected: false, type: "error", used: false });
      return r;
    }
    static json(data, init) {
      const text = JSON.stringify(data);
      if (text === undefined) throw new TypeError("Response.json: the data cannot be written as JSON");
      const r = new Response(text, init);
      const h = resState.get(r).headers;
      h.set("content-type", "application/json");
      return r;
    }
    static redirect(url, status = 302) {
      if (![301, 302, 303, 307, 308].includes(status)) throw new RangeError("Response.redirect: not a redirect status");
      return new Response(null, { status, headers: { location: new URL(String(url)).href } });
    }
    get status() {
      return resState.get(this).status;
    }
    get ok() {
      const s = resState.get(this).status;
      return s >= 200 && s <= 299;
    }
    get statusText() {
      return resState.get(this).statusText;
    }
    get headers() {
      return resState.get(this).headers;
    }
    get url() {
      return resState.get(this).url;
    }
    get redirected() {
      return resState.get(this).redirected;
    }
    get type() {
      return resState.get(this).type;
    }
    clone() {
      const st = resState.get(this);
      if (st.used) throw new TypeError("Response.clone: the body has been read already");
      const r = new Response(kInternal);
      resState.set(r, Object.assign({}, st, { headers: st.type === "basic" ? st.headers : new Headers(st.headers) }));
      return r;
    }
  }
  mixBody(Response, (r) => resState.get(r));
  tag(Response, "Response");

  // ---- fetch ----

  function fetch(input, init) {
    return new Promise((resolve, reject) => {
      const req = new Request(input, init);
      const st = reqState.get(req);
      const signal = st.signal;
      if (signal && signal.aborted) {
        reject(signal.reason);
        return;
      }
      const body = st.body ? st.body.bytes : null;
      const started = N.fetch(st.method, st.url, hState.get(st.headers).list, body, st.redirect);
      if (typeof started === "string") throw new TypeError(started);
      const [id, head] = started;
      let settled = false;
      if (signal) {
        onAbort(signal, () => {
          N.abort(id);
          if (!settled) {
            settled = true;
            reject(signal.reason);
          }
        });
      }
      head.then(
        (h) => {
          if (settled) return;
          settled = true;
          const r = new Response(kInternal);
          resState.set(r, {
            status: h.status,
            statusText: h.statusText,
            headers: frozenHeaders(h.headers),
            body: { id, signal },
            url: h.url,
            redirected: h.redirected,
            type: "basic",
            used: false,
          });
          resolve(r);
        },
        (e) => {
          if (settled) return;
          settled = true;
          reject(new TypeError(e && e.message !== undefined ? e.message : String(e)));
        },
      );
    });
  }

  define("DOMException", DOMException);
  define("TextEncoder", TextEncoder);
  define("TextDecoder", TextDecoder);
  define("atob", atob);
  define("btoa", btoa);
  define("queueMicrotask", queueMicrotask);
  define("URLSearchParams", URLSearchParams);
  define("URL", URL);
  define("AbortSignal", AbortSignal);
  define("AbortController", AbortController);
  define("Headers", Headers);
  define("Request", Request);
  define("Response", Response);
  if (N.hasFetch) define("fetch", fetch);
})();
