'use strict';
// A QueryData client that stops at the reply's bytes: the request is encoded from the plugin
// protocol's schema as usual, but the reply is handed back as the Buffer that came off the
// wire, so that timing a call measures the plugin and the transport, not the decoding of
// frames in Node. decodeReply() decodes one such Buffer afterwards, for checks.

const path = require('node:path');
const grpc = require('@grpc/grpc-js');
const protoLoader = require('@grpc/proto-loader');
const protobuf = require('protobufjs');

const ROOT = path.join(__dirname, '..', '..');
const BACKEND_PROTO = path.join(ROOT, 'proto', 'pluginv2', 'backend.proto');
const LOADER_OPTS = { keepCase: true, longs: Number, enums: String, bytes: Buffer, defaults: true, oneofs: true };
const CHANNEL_OPTS = { 'grpc.max_receive_message_length': -1, 'grpc.max_send_message_length': -1 };

function rawDataClient(target) {
  const def = protoLoader.loadSync(BACKEND_PROTO, LOADER_OPTS);
  const method = def['pluginv2.Data'].QueryData;
  const Client = grpc.makeGenericClientConstructor(
    { QueryData: { ...method, responseDeserialize: (buf) => buf } },
    'Data',
  );
  const client = new Client(target, grpc.credentials.createInsecure(), CHANNEL_OPTS);
  return {
    // Resolves with the reply's bytes.
    queryData(request) {
      return new Promise((resolve, reject) => {
        client.QueryData(request, (err, buf) => (err ? reject(err) : resolve(buf)));
      });
    },
    close() {
      client.close();
    },
  };
}

// A QueryDataRequest for one query (refId A).
function queryRequest(ctx, queryType, json, { from = 1714557600000, to = 1714561200000 } = {}) {
  return {
    pluginContext: ctx,
    headers: {},
    format: 'ARROW',
    queries: [
      {
        refId: 'A',
        queryType,
        json: Buffer.from(JSON.stringify(json)),
        maxDataPoints: 1000,
        intervalMS: 1000,
        timeRange: { fromEpochMS: from, toEpochMS: to },
      },
    ],
  };
}

let replyType = null;
// {refId: {status, error, frames: [Buffer]}} of a reply's bytes.
function decodeReply(buf) {
  if (!replyType) {
    const root = new protobuf.Root();
    root.loadSync(BACKEND_PROTO, { keepCase: true });
    replyType = root.lookupType('pluginv2.QueryDataResponse');
  }
  const msg = replyType.decode(buf);
  const out = {};
  for (const [refId, r] of Object.entries(msg.responses || {})) {
    out[refId] = { status: r.status, error: r.error, frames: (r.frames || []).map((f) => Buffer.from(f)) };
  }
  return out;
}

module.exports = { rawDataClient, queryRequest, decodeReply };
