(function (g) {
  'use strict';
  var KEY = '__WEND_SNIFF_KEY__';
  var SECRET = '__WEND_SNIFF_SECRET__';

  // Runs at document start in every frame, before the page's own scripts. Each frame keeps
  // its candidates in this closure; the top frame answers the program's reads through the
  // function under KEY, frames below relay to it by messages that carry SECRET. Every step
  // that touches the page is guarded, so the page keeps working whatever happens here.

  if (!g) return;
  var hasOwn = Object.prototype.hasOwnProperty;
  var apply = Reflect.apply;
  var construct = Reflect.construct;
  var defineProperty = Object.defineProperty;
  var stringify = JSON.stringify;
  var isArray = Array.isArray;
  var dateNow = Date.now;
  try {
    if (apply(hasOwn, g, [KEY])) return;
  } catch (e) {
    return;
  }

  var MAX_ITEMS = 400;
  var MAX_URL = 4096;
  var MAX_DATA_URL = 256;
  var MIN_IMAGE = 64;
  var MAX_HINT = 120;
  var PERF_BUFFER = 1500;
  var MAX_MSE = 8;
  var MAX_RELAY_ITEMS = 120;
  var MAX_FRAME_ITEMS = 200;
  var MAX_FRAMES = 48;
  var RELAY_FAST = 300;
  var RELAY_SLOW = 1500;
  var FAST_FLUSHES = 40;
  var MAX_WORD = 12;
  var MAX_TEXT = 120;
  var MAX_FRAME_WORKERS = 64;
  var MAX_NUMBER = 9007199254740991;
  var MAX_REFUSED = 4096;

  // Extension to kind; the build writes the table in.
  var EXT = {/*@EXTENSIONS@*/};
  var STREAM_TYPES = {
    'application/vnd.apple.mpegurl': 1,
    'application/x-mpegurl': 1,
    'audio/mpegurl': 1,
    'audio/x-mpegurl': 1,
    'application/dash+xml': 1,
    'application/vnd.ms-sstr+xml': 1
  };
  var ARCHIVE_TYPES = {
    'application/zip': 1,
    'application/x-7z-compressed': 1,
    'application/vnd.rar': 1,
    'application/x-rar-compressed': 1,
    'application/gzip': 1,
    'application/x-tar': 1
  };
  var SELECTOR = 'video,audio,source,img,a[href],iframe,embed,object,meta';
  var META_NAME = /^og:(video|audio)(:(url|secure_url))?$/;

  var items = [];
  var index = Object.create(null);
  var seq = 0;
  var lastAt = dateNow();
  var pending = 0;
  var dropped = 0;
  var refused = Object.create(null);
  var refusedCount = 0;
  var appended = 0;
  var qseq = 0;
  var info = { mse: [], workers: 0, xoFrames: 0, frames: 0, relayed: 0 };
  var ownWorkers = 0;
  var frameWorkers = 0;
  var xo = 0;
  var perfSeen = 0;

  function guard(fn) {
    try {
      return fn();
    } catch (e) {
      return undefined;
    }
  }
  function own(o, k) {
    return apply(hasOwn, o, [k]);
  }
  function str(v) {
    return v === null || v === undefined ? '' : String(v);
  }
  function clip(v, n) {
    var s = str(v);
    if (s.length <= n) return s;
    s = s.slice(0, n);
    var c = s.charCodeAt(n - 1);
    return c >= 0xd800 && c <= 0xdbff ? s.slice(0, n - 1) : s;
  }
  function num(v) {
    return typeof v === 'number' && v > 0 && v < Infinity ? Math.min(Math.floor(v), MAX_NUMBER) : 0;
  }
  // A byte count that an answer gave: a positive whole number that the page holds exactly. A
  // larger one is the engine's mark of a size it does not know (all bits set): no size.
  function size(v) {
    return typeof v === 'number' && v > 0 && v <= MAX_NUMBER ? Math.floor(v) : 0;
  }
  // The size of the whole file as an answer gives it: a part's range total ("bytes 0-99/5242880")
  // or, for a whole answer, its length; none for a part whose total is not said.
  function answerSize(status, length, range) {
    if (status === 206 || range) {
      var m = /\/\s*(\d+)\s*$/.exec(str(range));
      return m ? size(parseInt(m[1], 10)) : 0;
    }
    return size(parseInt(length, 10));
  }
  function attr(el, name) {
    return typeof el.getAttribute === 'function' ? str(el.getAttribute(name)) : '';
  }
  function prop(el, name) {
    var v = el[name];
    return typeof v === 'string' ? v : attr(el, name);
  }
  function tagOf(el) {
    return el ? str(el.tagName).toLowerCase() : '';
  }
  function isBlob(u) {
    return /^blob:/i.test(u);
  }
  function hintOf(el) {
    var t = attr(el, 'title') || attr(el, 'aria-label') || str(el.textContent).slice(0, 4 * MAX_URL);
    return clip(t.replace(/\s+/g, ' ').trim(), MAX_HINT);
  }

  var top = null;
  var isTop = false;
  try {
    top = g.top;
    isTop = top === g || top === null || top === undefined;
  } catch (e) {
    isTop = false;
  }

  // Kept before any page script can replace them.
  var later = null;
  var post = null;
  try {
    var setTimer = g.setTimeout;
    if (typeof setTimer === 'function') {
      later = function (fn, ms) {
        return apply(setTimer, g, [fn, ms]);
      };
    }
  } catch (e) {}
  try {
    if (typeof g.postMessage === 'function') post = g.postMessage;
  } catch (e) {}
  var listenOn = null;
  var stopImmediate = null;
  var eventData = null;
  var eventSource = null;
  guard(function () {
    listenOn = g.EventTarget.prototype.addEventListener;
  });
  guard(function () {
    stopImmediate = g.Event.prototype.stopImmediatePropagation;
  });
  guard(function () {
    var p = g.MessageEvent.prototype;
    eventData = Object.getOwnPropertyDescriptor(p, 'data').get;
    eventSource = Object.getOwnPropertyDescriptor(p, 'source').get;
  });
  function listen(target, type, fn, capture) {
    if (typeof listenOn === 'function') apply(listenOn, target, [type, fn, !!capture]);
    else target.addEventListener(type, fn, !!capture);
  }

  function kindOfURL(u) {
    var s = str(u);
    var m = /^[a-z][a-z0-9+.\-]*:\/\/[^\/?#]*/i.exec(s);
    var p = m ? s.slice(m[0].length) : s;
    var cut = p.search(/[?#]/);
    if (cut >= 0) p = p.slice(0, cut);
    var dot = p.lastIndexOf('.');
    if (dot < 0) return '';
    var ext = p.slice(dot + 1);
    if (ext.length > 9) return '';
    ext = ext.toLowerCase();
    return own(EXT, ext) ? EXT[ext] : '';
  }

  function kindOfType(ct) {
    var t = str(ct);
    var semi = t.indexOf(';');
    if (semi >= 0) t = t.slice(0, semi);
    t = t.trim().toLowerCase();
    if (!t) return '';
    if (own(STREAM_TYPES, t)) return 'stream';
    if (t === 'video/mp2t') return '';
    if (t.indexOf('video/') === 0) return 'video';
    if (t.indexOf('audio/') === 0 || t === 'application/ogg') return 'audio';
    if (t.indexOf('image/') === 0) return 'image';
    if (
      t === 'application/pdf' ||
      t === 'application/epub+zip' ||
      t === 'application/msword' ||
      t.indexOf('application/vnd.openxmlformats-officedocument') === 0 ||
      t.indexOf('application/vnd.ms-') === 0
    )
      return 'document';
    if (own(ARCHIVE_TYPES, t)) return 'archive';
    return '';
  }

  // The address as the page gives it made absolute against w's document ('' for none).
  function absolute(u, w) {
    if (u === null || u === undefined) return '';
    var s = str(u).trim();
    if (!s || s.length > MAX_URL) return '';
    if (/^(https?|blob|data|ftp):/i.test(s)) return s;
    if (/^[a-z][a-z0-9+.\-]*:/i.test(s)) return '';
    w = w || g;
    var base = '';
    guard(function () {
      base = str((w.document && w.document.baseURI) || w.location.href);
    });
    var URLs = g.URL;
    if (typeof URLs !== 'function') return '';
    var a = guard(function () {
      return new URLs(s, base || undefined).href;
    });
    return a && a.length <= MAX_URL ? a : '';
  }

  function noFragment(u) {
    var at = u.indexOf('#');
    return at < 0 ? u : u.slice(0, at);
  }

  function rebuildIndex() {
    index = Object.create(null);
    for (var i = 0; i < items.length; i++) index[noFragment(items[i].u)] = i;
  }

  // Counts a candidate turned away for want of room, once per address while the list of
  // such addresses has room: every read scans the document again.
  function refuse(key) {
    if (refused[key]) return;
    if (refusedCount < MAX_REFUSED) {
      refused[key] = 1;
      refusedCount++;
    }
    dropped++;
  }

  function evictImage(kind) {
    if (kind === 'image' || kind === 'page') return false;
    for (var i = 0; i < items.length; i++) {
      if (items[i].k === 'image') {
        var gone = items.splice(i, 1)[0];
        rebuildIndex();
        refuse(noFragment(gone.u));
        return true;
      }
    }
    return false;
  }

  function touch() {
    seq++;
    lastAt = dateNow();
    if (!isTop) kick();
  }

  function fill(rec, kind, via, x) {
    var changed = false;
    if (rec.via === 'anchor' && via && via !== 'anchor') {
      rec.via = via;
      changed = true;
    }
    if (!rec.ct && x.ct) {
      rec.ct = x.ct;
      changed = true;
    }
    if (!rec.sz && x.sz) {
      rec.sz = x.sz;
      changed = true;
    }
    if (!rec.w && x.w) {
      rec.w = x.w;
      if (x.h) rec.h = x.h;
      changed = true;
    }
    if (!rec.t && x.t) {
      rec.t = x.t;
      changed = true;
    }
    if (kind === 'stream' && rec.k !== 'stream' && rec.k !== 'page') {
      rec.k = 'stream';
      changed = true;
    }
    if (changed) {
      rec.q = ++qseq;
      touch();
    }
  }

  // Records a candidate. x holds what is known of it: ct, sz, w, h, t, fr, fu.
  function add(u, kind, via, x, w) {
    var a = absolute(u, w);
    if (!a) return;
    if (a.length > MAX_DATA_URL && /^data:/i.test(a)) return;
    var ex = {
      ct: x && x.ct ? str(x.ct) : '',
      sz: x ? size(x.sz) : 0,
      w: x ? num(x.w) : 0,
      h: x ? num(x.h) : 0,
      t: x && x.t ? str(x.t) : ''
    };
    var k = kind || kindOfURL(a) || kindOfType(ex.ct);
    if (!k) return;
    if (k === 'image' && ex.w && ex.h && (ex.w < MIN_IMAGE || ex.h < MIN_IMAGE)) return;
    var key = noFragment(a);
    var at = index[key];
    if (at !== undefined) {
      fill(items[at], k, via, ex);
      return;
    }
    if (items.length >= MAX_ITEMS && !evictImage(k)) {
      refuse(key);
      return;
    }
    var rec = { u: a, k: k, via: via, at: dateNow(), q: ++qseq };
    if (ex.ct) rec.ct = ex.ct;
    if (ex.sz) rec.sz = ex.sz;
    if (ex.w) rec.w = ex.w;
    if (ex.h) rec.h = ex.h;
    if (ex.t) rec.t = ex.t;
    if (x && x.fr) rec.fr = x.fr;
    if (x && x.fu) rec.fu = str(x.fu);
    index[key] = items.length;
    items.push(rec);
    appended++;
    touch();
  }

  function done() {
    if (pending > 0) pending--;
    touch();
  }

  function addMse(type) {
    var t = clip(type, MAX_TEXT);
    if (info.mse.length < MAX_MSE && info.mse.indexOf(t) < 0) {
      info.mse.push(t);
      touch();
    }
  }

  // A response whose content type names a kind other than an image.
  function response(address, ct, size, via, mark, w) {
    var k = kindOfType(ct);
    if (k && k !== 'image') add(address, k, via, { ct: ct, sz: size, fr: mark }, w);
  }

  function hookFetch(w, mark) {
    var orig = w.fetch;
    if (typeof orig !== 'function') return;
    w.fetch = function (input) {
      var url = '';
      guard(function () {
        url = typeof input === 'string' ? input : input && typeof input.url === 'string' ? input.url : str(input);
        add(url, '', 'fetch', { fr: mark }, w);
      });
      pending++;
      guard(touch);
      var settled = false;
      var end = function () {
        if (settled) return;
        settled = true;
        done();
      };
      var p;
      try {
        p = apply(orig, this, arguments);
      } catch (e) {
        guard(end);
        throw e;
      }
      try {
        apply(p.then, p, [
          function (resp) {
            guard(end);
            guard(function () {
              var h = resp.headers;
              var sz = answerSize(resp.status, h.get('content-length'), h.get('content-range'));
              response(resp.url || url, h.get('content-type'), sz, 'fetch', mark, w);
            });
          },
          function () {
            guard(end);
          }
        ]);
      } catch (e) {
        guard(end);
      }
      return p;
    };
  }

  function hookXHR(w, mark) {
    var X = w.XMLHttpRequest;
    var proto = X && X.prototype;
    var open = proto && proto.open;
    if (typeof open !== 'function' || typeof WeakMap !== 'function') return;
    var getHeader = proto.getResponseHeader;
    var states = new WeakMap();
    function end(st) {
      if (st && !st.done) {
        st.done = true;
        done();
      }
    }
    function changed(xhr) {
      var st = states.get(xhr);
      if (!st || st.done) return;
      var rs = xhr.readyState;
      if (rs === 2 && !st.heads) {
        st.heads = true;
        guard(function () {
          var ct = apply(getHeader, xhr, ['content-type']);
          var len = answerSize(xhr.status, apply(getHeader, xhr, ['content-length']),
                               apply(getHeader, xhr, ['content-range']));
          response(xhr.responseURL || st.url, ct, len, 'xhr', mark, w);
        });
      }
      if (rs === 4) end(st);
    }
    proto.open = function (method, url) {
      var xhr = this;
      var st = null;
      guard(function () {
        var first = !states.has(xhr);
        // Opening again ends the request before.
        end(states.get(xhr));
        st = { url: str(url), done: false, heads: false };
        states.set(xhr, st);
        add(st.url, '', 'xhr', { fr: mark }, w);
        pending++;
        touch();
        if (first) {
          listen(xhr, 'readystatechange', function () {
            guard(function () {
              changed(xhr);
            });
          });
          var stop = function () {
            guard(function () {
              end(states.get(xhr));
            });
          };
          listen(xhr, 'error', stop);
          listen(xhr, 'abort', stop);
          listen(xhr, 'loadend', stop);
        }
      });
      try {
        return apply(open, this, arguments);
      } catch (e) {
        guard(function () {
          end(st);
        });
        throw e;
      }
    };
  }

  function perfEntry(e, mark, w) {
    add(e.name, '', 'perf', { sz: size(e.decodedBodySize) || size(e.encodedBodySize), fr: mark }, w);
  }

  function observePerf(w, mark) {
    var PO = w.PerformanceObserver;
    if (typeof PO !== 'function') return;
    guard(function () {
      w.performance.setResourceTimingBufferSize(PERF_BUFFER);
    });
    var obs = new PO(function (list) {
      guard(function () {
        var es = list.getEntries();
        for (var i = 0; i < es.length; i++) guardEntry(es[i], mark, w);
      });
    });
    obs.observe({ type: 'resource', buffered: true });
  }

  function guardEntry(e, mark, w) {
    try {
      perfEntry(e, mark, w);
    } catch (err) {}
  }

  function hookMSE(w) {
    var MS = w.MediaSource;
    var proto = MS && MS.prototype;
    var orig = proto && proto.addSourceBuffer;
    if (typeof orig !== 'function') return;
    proto.addSourceBuffer = function (type) {
      guard(function () {
        addMse(type);
      });
      return apply(orig, this, arguments);
    };
  }

  function hookWorker(w) {
    var W = w.Worker;
    if (typeof W !== 'function') return;
    var Worker = function Worker() {
      if (!(this instanceof Worker)) return apply(W, this, arguments);
      var made = construct(W, arguments);
      guard(function () {
        ownWorkers++;
        info.workers = ownWorkers + frameWorkers;
        touch();
      });
      return made;
    };
    Worker.prototype = W.prototype;
    w.Worker = Worker;
  }

  var hooked = typeof WeakSet === 'function' ? new WeakSet() : null;
  var hookedList = [];
  function hook(w, mark) {
    try {
      if (hooked) {
        if (hooked.has(w)) return;
        hooked.add(w);
      } else {
        if (hookedList.indexOf(w) >= 0) return;
        hookedList.push(w);
      }
    } catch (e) {
      return;
    }
    guard(function () {
      hookFetch(w, mark);
    });
    guard(function () {
      hookXHR(w, mark);
    });
    guard(function () {
      observePerf(w, mark);
    });
    if (mark === 0) {
      guard(function () {
        hookMSE(w);
      });
      guard(function () {
        hookWorker(w);
      });
    }
  }

  function scanPerf(w, mark) {
    var perf = w.performance;
    if (!perf || typeof perf.getEntriesByType !== 'function') return;
    var es = perf.getEntriesByType('resource');
    var from = 0;
    if (mark === 0) {
      if (es.length < perfSeen) perfSeen = 0;
      from = perfSeen;
      perfSeen = es.length;
    }
    for (var i = from; i < es.length; i++) guardEntry(es[i], mark, w);
  }

  // Which frames have reported to this one, by window.
  var frames = [];
  function reportOf(win) {
    for (var i = 0; i < frames.length; i++) if (frames[i].win === win) return frames[i];
    return null;
  }

  function sameOriginFrame(el) {
    var win = null;
    var doc = null;
    try {
      win = el.contentWindow;
      doc = win ? win.document : null;
    } catch (e) {
      doc = null;
    }
    if (!doc) {
      if (!(win && reportOf(win))) xo++;
      return;
    }
    var root = null;
    var href = '';
    try {
      root = doc.documentElement;
      href = str(win.location.href);
    } catch (e) {
      return;
    }
    if (!root || href === 'about:blank') return;
    if (own(win, KEY)) return;
    hook(win, 1);
    guard(function () {
      scanPerf(win, 1);
    });
    scanDoc(doc, win, 1);
  }

  function scanElement(el, w, mark) {
    var tag = tagOf(el);
    var src;
    if (tag === 'video' || tag === 'audio') {
      src = prop(el, 'currentSrc') || prop(el, 'src');
      if (src) add(src, tag, isBlob(src) ? 'blob' : 'dom', { t: hintOf(el), fr: mark }, w);
    } else if (tag === 'source') {
      var parent = tagOf(el.parentElement || el.parentNode);
      if (parent === 'video' || parent === 'audio') {
        var type = attr(el, 'type');
        add(prop(el, 'src'), kindOfType(type) || parent, 'dom', { ct: type, fr: mark }, w);
      }
    } else if (tag === 'img') {
      src = prop(el, 'currentSrc') || prop(el, 'src');
      add(src, 'image', 'dom', { w: el.naturalWidth, h: el.naturalHeight, t: clip(attr(el, 'alt'), MAX_HINT), fr: mark }, w);
    } else if (tag === 'a') {
      var href = prop(el, 'href');
      var k = kindOfURL(absolute(href, w));
      if (typeof el.hasAttribute === 'function' && el.hasAttribute('download')) {
        add(href, k || 'archive', 'download', { t: hintOf(el), fr: mark }, w);
      } else if (k && k !== 'image') {
        add(href, k, 'anchor', { t: hintOf(el), fr: mark }, w);
      }
    } else if (tag === 'iframe' || tag === 'embed' || tag === 'object') {
      src = prop(el, 'src') || prop(el, 'data');
      if (src && !/^\s*(about|javascript):/i.test(src)) {
        info.frames++;
        add(src, 'page', 'frame', { fr: mark }, w);
      }
      if (tag === 'iframe') sameOriginFrame(el);
    } else if (tag === 'meta') {
      var name = (attr(el, 'property') || attr(el, 'name')).toLowerCase();
      if (META_NAME.test(name) || name === 'twitter:player:stream') {
        add(attr(el, 'content'), name.indexOf('audio', 1) > 0 ? 'audio' : 'video', 'meta', { fr: mark }, w);
      }
    }
  }

  function scanDoc(doc, w, mark) {
    var list = doc.querySelectorAll(SELECTOR);
    for (var i = 0; i < list.length; i++) {
      try {
        scanElement(list[i], w, mark);
      } catch (e) {}
    }
  }

  function scan() {
    xo = 0;
    info.frames = 0;
    guard(function () {
      scanPerf(g, 0);
    });
    guard(function () {
      var d = g.document;
      if (d) scanDoc(d, g, 0);
    });
    info.xoFrames = xo;
  }

  // Relaying, in frames below the top.
  var scheduled = false;
  var flushes = 0;
  var lastSig = '';

  function kick() {
    if (scheduled || !later || !post) return;
    scheduled = true;
    try {
      later(function () {
        guard(flush);
      }, flushes < FAST_FLUSHES ? RELAY_FAST : RELAY_SLOW);
    } catch (e) {
      scheduled = false;
    }
  }

  function send(msg) {
    var t;
    try {
      t = g.top;
    } catch (e) {
      return false;
    }
    if (!t || t === g) return false;
    try {
      apply(post, t, [msg, '*']);
      return true;
    } catch (e) {}
    // The page's own function may be a replacement when the top is of this origin.
    var readable = false;
    try {
      readable = !!t.document;
    } catch (e) {
      readable = false;
    }
    if (readable) return false;
    try {
      t.postMessage(msg, '*');
      return true;
    } catch (e) {
      return false;
    }
  }

  function flush() {
    scheduled = false;
    flushes++;
    guard(scan);
    var picked = [];
    for (var i = 0; i < items.length && picked.length < MAX_RELAY_ITEMS; i++) {
      var r = items[i];
      if (!(r.sq >= r.q)) picked.push(r);
    }
    var sig = stringify([info.mse, info.workers]);
    if (!picked.length && sig === lastSig) return;
    var out = [];
    for (var j = 0; j < picked.length; j++) {
      var p = picked[j];
      out.push({ u: p.u, k: p.k, via: p.via, ct: p.ct, sz: p.sz, w: p.w, h: p.h, t: p.t });
    }
    var frameURL = '';
    guard(function () {
      frameURL = str(g.location.href);
    });
    var msg = { wd: SECRET, v: 1, frame: frameURL, items: out, mse: info.mse.slice(), workers: info.workers };
    if (!send(msg)) return;
    for (var n = 0; n < picked.length; n++) picked[n].sq = picked[n].q;
    lastSig = sig;
    if (picked.length === MAX_RELAY_ITEMS) kick();
  }

  // In the top frame: relay messages of its frames.
  function relay(e, d) {
    var src = eventSource ? apply(eventSource, e, []) : e.source;
    if (!src || src === g) return;
    var srcTop = null;
    try {
      srcTop = src.top;
    } catch (err) {
      return;
    }
    if (srcTop !== g) return;
    if (d.v !== 1 || !isArray(d.items)) return;
    var f = reportOf(src);
    if (!f) {
      if (frames.length >= MAX_FRAMES) return;
      f = { win: src, added: 0, workers: 0 };
      frames.push(f);
      info.relayed++;
    }
    var fu = typeof d.frame === 'string' ? d.frame.slice(0, MAX_URL) : '';
    var list = d.items;
    var n = Math.min(list.length, MAX_RELAY_ITEMS);
    for (var i = 0; i < n && f.added < MAX_FRAME_ITEMS; i++) {
      var it = list[i];
      if (!it || typeof it.u !== 'string' || typeof it.k !== 'string' || it.k.length > MAX_WORD) continue;
      var before = appended;
      add(
        it.u,
        it.k,
        typeof it.via === 'string' && it.via ? it.via.slice(0, MAX_WORD) : 'frame',
        {
          ct: typeof it.ct === 'string' ? clip(it.ct, MAX_TEXT) : '',
          t: typeof it.t === 'string' ? clip(it.t, MAX_TEXT) : '',
          sz: size(it.sz),
          w: num(it.w),
          h: num(it.h),
          fr: 2,
          fu: fu
        },
        g
      );
      if (appended > before) f.added++;
    }
    if (isArray(d.mse)) {
      for (var m = 0; m < d.mse.length && m < MAX_MSE; m++) addMse(str(d.mse[m]));
    }
    var wk = num(d.workers);
    if (wk && wk !== f.workers) {
      frameWorkers += Math.min(wk, MAX_FRAME_WORKERS) - Math.min(f.workers, MAX_FRAME_WORKERS);
      f.workers = wk;
      info.workers = ownWorkers + frameWorkers;
      touch();
    }
  }

  function accept(e) {
    var d;
    try {
      d = eventData ? apply(eventData, e, []) : e.data;
      if (!d || typeof d !== 'object' || d.wd !== SECRET) return;
    } catch (err) {
      return;
    }
    // No listener of the page sees the secret.
    try {
      if (stopImmediate) apply(stopImmediate, e, []);
      else e.stopImmediatePropagation();
    } catch (err) {}
    guard(function () {
      relay(e, d);
    });
  }

  function snapshot() {
    guard(scan);
    var d = null;
    guard(function () {
      d = g.document;
    });
    var out = {
      v: 1,
      url: guard(function () {
        return str(g.location.href);
      }) || '',
      title: (d &&
        guard(function () {
          return str(d.title);
        })) || '',
      ready: (d &&
        guard(function () {
          return str(d.readyState);
        })) || '',
      seq: seq,
      idle: Math.max(0, dateNow() - lastAt),
      pending: pending,
      dropped: dropped,
      info: info,
      items: items
    };
    return stringify(out);
  }

  function ready() {
    guard(scan);
    guard(touch);
  }

  function media(e) {
    var el = e.target;
    var tag = tagOf(el);
    if (tag !== 'video' && tag !== 'audio') return;
    var src = prop(el, 'currentSrc') || prop(el, 'src');
    if (src) add(src, tag, isBlob(src) ? 'blob' : 'dom', { t: hintOf(el) });
  }

  var observing = false;
  function observe() {
    var MO = g.MutationObserver;
    var d = g.document;
    if (observing || typeof MO !== 'function' || !d) return;
    var root = d.documentElement;
    if (!root) {
      listen(g, 'DOMContentLoaded', function () {
        guard(observe);
      });
      return;
    }
    observing = true;
    new MO(function () {
      guard(touch);
    }).observe(root, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['src', 'srcset', 'href', 'data', 'data-src', 'download']
    });
  }

  guard(function () {
    hook(g, 0);
  });
  if (isTop) {
    guard(function () {
      listen(g, 'message', accept, true);
    });
  }
  guard(function () {
    listen(g, 'DOMContentLoaded', ready);
    listen(g, 'load', ready);
  });
  guard(function () {
    var d = g.document;
    var types = ['loadstart', 'loadedmetadata', 'play'];
    for (var i = 0; i < types.length; i++) {
      listen(d, types[i], function (e) {
        guard(function () {
          media(e);
        });
      }, true);
    }
  });
  guard(observe);
  guard(function () {
    defineProperty(g, KEY, { value: snapshot, enumerable: false, writable: false, configurable: false });
  });
})(this);
