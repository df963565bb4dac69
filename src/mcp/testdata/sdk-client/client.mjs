// Drives an MCP server with the official TypeScript SDK client, for the C++ tests.
//
//   node client.mjs fds                 the server reads descriptor 4 and writes descriptor 3
//   node client.mjs spawn <program> ... the SDK starts the server over standard input and output
//   node client.mjs http <url> <token>  streamable HTTP with the bearer token
//
// Steps come on standard input, one JSON object a line; each gets one JSON line on
// standard output:
//   {"op":"info"}                              server version, instructions, capabilities
//   {"op":"list"}                              the tools
//   {"op":"call","name":..,"args":{..}}        the tool's result ({"thrown":..} when refused)
//   {"op":"start","key":..,"name":..,"args":..} starts a call; {"started":key} at once,
//                                              later {"key":..,"result"|"thrown":..}
//   {"op":"abort","key":..}                    cancels a started call
//   {"op":"listChanged"}                       once a tools/list_changed arrived (each once)
//   {"op":"session"}                           the HTTP session ID
//   {"op":"close"}                             closes the client and ends the program
import net from "node:net";
import readline from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { ReadBuffer, serializeMessage } from "@modelcontextprotocol/sdk/shared/stdio.js";
import { ToolListChangedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";

// The SDK's own line framing over two inherited descriptors.
class FdTransport {
  constructor(readFd, writeFd) {
    this.in = new net.Socket({ fd: readFd, readable: true, writable: false });
    this.out = new net.Socket({ fd: writeFd, readable: false, writable: true });
    this.buf = new ReadBuffer();
  }
  async start() {
    this.in.on("data", (chunk) => {
      this.buf.append(chunk);
      for (;;) {
        let msg;
        try {
          msg = this.buf.readMessage();
        } catch (e) {
          this.onerror?.(e);
          continue;
        }
        if (msg === null) break;
        this.onmessage?.(msg);
      }
    });
    this.in.on("end", () => this.onclose?.());
    this.in.on("error", (e) => this.onerror?.(e));
  }
  async send(message) {
    await new Promise((resolve, reject) =>
      this.out.write(serializeMessage(message), (err) => (err ? reject(err) : resolve())));
  }
  async close() {
    this.out.destroy();
    this.in.destroy();
    this.onclose?.();
  }
}

function transportOf(argv) {
  const [mode, ...rest] = argv;
  if (mode === "fds") return new FdTransport(3, 4);
  if (mode === "spawn") {
    return new StdioClientTransport({ command: rest[0], args: rest.slice(1), env: process.env, stderr: "inherit" });
  }
  if (mode === "http") {
    return new StreamableHTTPClientTransport(new URL(rest[0]), {
      requestInit: { headers: { Authorization: `Bearer ${rest[1]}` } },
    });
  }
  throw new Error(`unknown mode ${mode}`);
}

const print = (obj) => process.stdout.write(JSON.stringify(obj) + "\n");
const noTimeout = { timeout: 30 * 60 * 1000 };

const transport = transportOf(process.argv.slice(2));
const client = new Client({ name: "wendloft-test", version: "1.0.0" });
let changes = 0;
let changeWaiters = [];
client.setNotificationHandler(ToolListChangedNotificationSchema, () => {
  changes++;
  const ws = changeWaiters;
  changeWaiters = [];
  ws.forEach((w) => w());
});

try {
  await client.connect(transport);
} catch (e) {
  print({ thrown: String(e?.message ?? e) });
  process.exit(1);
}

const started = new Map();
const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  const step = JSON.parse(line);
  try {
    switch (step.op) {
      case "info":
        print({
          version: client.getServerVersion(),
          instructions: client.getInstructions(),
          capabilities: client.getServerCapabilities(),
        });
        break;
      case "list":
        print(await client.listTools());
        break;
      case "call":
        try {
          print(await client.callTool({ name: step.name, arguments: step.args ?? {} }, undefined, noTimeout));
        } catch (e) {
          print({ thrown: String(e?.message ?? e), code: e?.code });
        }
        break;
      case "start": {
        const ac = new AbortController();
        started.set(step.key, ac);
        client
          .callTool({ name: step.name, arguments: step.args ?? {} }, undefined, { ...noTimeout, signal: ac.signal })
          .then((r) => print({ key: step.key, result: r }))
          .catch((e) => print({ key: step.key, thrown: String(e?.message ?? e) }));
        print({ started: step.key });
        break;
      }
      case "abort":
        started.get(step.key)?.abort("test");
        break;
      case "listChanged":
        if (changes === 0) await new Promise((r) => changeWaiters.push(r));
        changes--;
        print({ listChanged: true });
        break;
      case "session":
        print({ session: transport.sessionId ?? null });
        break;
      case "close":
        await client.close();
        print({ closed: true });
        process.exit(0);
        break;
      default:
        print({ thrown: `unknown op ${step.op}` });
    }
  } catch (e) {
    print({ thrown: String(e?.message ?? e) });
  }
}
await client.close();
process.exit(0);
