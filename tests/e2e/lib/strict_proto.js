'use strict';
// Reads the plugin's replies as Go's protobuf decoder does where the Node client is lenient:
// every `string` field (map keys and values included, at any depth) must hold valid UTF-8.
// Calls go out on the plugin's own gRPC clients with a deserializer that keeps the raw bytes.

const path = require('node:path');
const protobuf = require('protobufjs');

const ROOT = path.join(__dirname, '..', '..', '..');

let rootCache = null;
function root() {
  if (!rootCache) {
    rootCache = new protobuf.Root().loadSync(path.join(ROOT, 'proto', 'pluginv2', 'backend.proto'), { keepCase: true });
    rootCache.resolveAll();
  }
  return rootCache;
}

const fatal = new TextDecoder('utf-8', { fatal: true });

// Decodes one length-delimited value as a field of `type` (a protobufjs type name), pushing
// {where, text} for every string met; throws naming the field when one is not UTF-8.
function checkValue(kind, resolved, bytes, where, out) {
  if (kind === 'string') {
    let text;
    try {
      text = fatal.decode(bytes);
    } catch {
      throw new Error(`string field ${where} is not valid UTF-8: ${Buffer.from(bytes).toString('hex')}`);
    }
    out.push({ where, text });
  } else if (resolved instanceof protobuf.Type) {
    walk(resolved, bytes, where, out);
  }
}

function walk(type, buf, where, out) {
  const r = protobuf.Reader.create(buf);
  while (r.pos < r.len) {
    const tag = r.uint32();
    const field = type.fieldsById[tag >>> 3];
    if (!field || (tag & 7) !== 2) {
      r.skipType(tag & 7);
      continue;
    }
    const bytes = r.bytes();
    const at = `${where}.${field.name}`;
    if (field.map) {
      const e = protobuf.Reader.create(bytes);
      let key = '?';
      while (e.pos < e.len) {
        const t = e.uint32();
        if ((t & 7) !== 2) {
          e.skipType(t & 7);
          continue;
        }
        const v = e.bytes();
        if (t >>> 3 === 1) {
          const keys = [];
          checkValue(field.keyType, null, v, `${at}[key]`, keys);
          key = keys.length ? keys[0].text : key;
          out.push(...keys);
        } else if (t >>> 3 === 2) {
          checkValue(field.type, field.resolvedType, v, `${at}[${JSON.stringify(key)}]`, out);
        }
      }
    } else {
      checkValue(field.type, field.resolvedType, bytes, at, out);
    }
  }
}

// The strings of one reply message (type name in package pluginv2); throws on invalid UTF-8.
function replyStrings(typeName, bytes) {
  const out = [];
  walk(root().lookupType(`pluginv2.${typeName}`), bytes, typeName, out);
  return out;
}

// One unary call whose reply comes back as bytes.
function rawUnary(client, method, request) {
  const def = client.constructor.service[method];
  return new Promise((resolve, reject) => {
    client.makeUnaryRequest(def.path, def.requestSerialize, (b) => b, request, (err, res) => (err ? reject(err) : resolve(res)));
  });
}

// One server-streaming call; resolves with the raw messages once the stream ends.
function rawStream(client, method, request) {
  const def = client.constructor.service[method];
  return new Promise((resolve, reject) => {
    const messages = [];
    const call = client.makeServerStreamRequest(def.path, def.requestSerialize, (b) => b, request);
    call.on('data', (m) => messages.push(m));
    call.on('error', reject);
    call.on('end', () => resolve(messages));
  });
}

module.exports = { replyStrings, rawUnary, rawStream };
