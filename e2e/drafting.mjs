// The two programs drafts travel through besides the app: the real generation service, and a
// stand-in for Google's Gemini API on loopback that keeps a log of every request it gets.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { root, serviceBase, waitFor } from './harness.mjs';

export const serviceBinary = process.env.TOVRIN_SERVICE_BIN ?? join(root, 'build', 'service', 'tovrin-service');

export const FAKE_MODELS = [
  { name: 'models/gemini-2.0-flash', displayName: 'Gemini 2.0 Flash', supportedGenerationMethods: ['generateContent'] },
  { name: 'models/gemini-2.5-pro', displayName: '\u26A1\uFE0F Gemini 2.5 Pro \u26A1\uFE0F', supportedGenerationMethods: ['generateContent'] },
  { name: 'models/text-embedding-004', displayName: 'Text Embedding 004', supportedGenerationMethods: ['embedContent'] },
  { name: 'models/gemini-2.5-flash', displayName: 'Gemini 2.5 Flash', supportedGenerationMethods: ['generateContent'] },
];

/**
 * A Gemini stand-in. `log` holds one record per request: what was asked, with which key, and
 * when (ms since the fake started) it arrived and was answered. A draft is answered after
 * `delayMs`; while `failure` is set, every draft fails with it.
 */
export async function startFakeGemini({ key, delayMs = 400 } = {}) {
  const started = Date.now();
  const log = [];
  const fake = { log, failure: null, delayMs, drafted: 0 };
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', async () => {
      const entry = { method: request.method, path: request.url, key: request.headers['x-goog-api-key'], at: Date.now() - started };
      log.push(entry);
      const send = (status, value) => {
        entry.answeredAt = Date.now() - started;
        entry.status = status;
        response.writeHead(status, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(value));
      };
      if (entry.key !== key) {
        send(400, { error: { code: 400, message: 'API key not valid. Please pass a valid API key.', status: 'INVALID_ARGUMENT' } });
        return;
      }
      if (request.method === 'GET' && request.url.startsWith('/v1beta/models?')) {
        send(200, { models: FAKE_MODELS });
        return;
      }
      const drafting = /^\/v1beta\/models\/([^/:]+):generateContent$/.exec(request.url);
      if (request.method !== 'POST' || !drafting) {
        send(404, { error: { code: 404, message: 'Not found', status: 'NOT_FOUND' } });
        return;
      }
      entry.model = drafting[1];
      const asked = JSON.parse(body);
      const parts = asked.contents?.[0]?.parts ?? [];
      entry.prompt = parts.find((part) => part.text)?.text ?? '';
      entry.imageBytes = Buffer.from(parts.find((part) => part.inline_data || part.inlineData)?.inline_data?.data ?? '', 'base64').length;
      await new Promise((resolve) => setTimeout(resolve, fake.delayMs));
      if (fake.failure) {
        send(fake.failure.status, { error: { code: fake.failure.status, message: fake.failure.message, status: 'INTERNAL' } });
        return;
      }
      fake.drafted += 1;
      const n = fake.drafted;
      entry.draftNumber = n;
      const draft = {
        title_en: `Fox in the snow number ${n}`,
        title_ru: `Лиса в снегу номер ${n}`,
        description_en: `A red fox walking through fresh snow, draft ${n}`,
        description_ru: `Рыжая лиса идёт по свежему снегу, черновик ${n}`,
        keywords_en: ['fox', 'snow', 'winter', `draft${n}`],
        keywords_ru: ['лиса', 'снег', 'зима'],
        category: 'animals',
      };
      send(200, { candidates: [{ content: { parts: [{ text: JSON.stringify(draft) }], role: 'model' }, finishReason: 'STOP' }] });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.base = `http://127.0.0.1:${server.address().port}`;
  fake.drafts = () => log.filter((entry) => entry.model);
  fake.close = () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
  return fake;
}

/** The real generation service on the address the front end was built for, talking to `geminiBase`. */
export async function startService({ geminiBase, port = Number(new URL(serviceBase).port) }) {
  const child = spawn(serviceBinary, [
    '--listen', '127.0.0.1', '--port', String(port), '--gemini-base', geminiBase,
    '--model-order', 'gemini-2.5-flash,gemini-2.0-flash', '--allowed-origin', 'tovrin://localhost',
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const gone = () => child.exitCode !== null || child.signalCode !== null;
  const stop = async () => {
    if (!gone()) child.kill('SIGTERM');
    await ended;
  };
  try {
    await waitFor(() => output.includes('listening on') || gone(), 10000, 'the generation service');
  } catch (error) {
    await stop();
    throw error;
  }
  if (gone()) throw new Error(`the generation service did not start:\n${output}`);
  return { output: () => output, stop };
}

/**
 * Runs `body` with a Gemini stand-in accepting `key` and the generation service talking to it on
 * `port`, and ends both afterwards, also when the service cannot start: a server left listening
 * would keep the test file's process, and with it the whole run, from ever ending.
 */
export async function withDrafting({ key, port }, body) {
  const fake = await startFakeGemini({ key });
  try {
    const service = await startService({ geminiBase: fake.base, port });
    try {
      return await body({ fake, service });
    } finally {
      await service.stop();
    }
  } finally {
    await fake.close();
  }
}
