// Stand-ins for the evidence routes a program may not serve yet, installed with page.route only
// for the routes that probe() finds missing. They answer in the routes' own shapes from what the
// running program does know: insights from the job's real report and the manuscript the page
// sent, page pictures drawn from the cited PDF with mutool, and a small library in memory.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

// Which of the new routes the program serves: a missing GET falls through to the static files
// (HTML), a missing POST answers "unknown endpoint".
export async function probe(page) {
  return page.evaluate(async () => {
    const isJson = (r) => (r.headers.get('Content-Type') || '').includes('json');
    const get = async (path) => {
      const r = await fetch(path, { cache: 'no-store' });
      return { status: r.status, json: isJson(r) };
    };
    const post = async (path, body) => {
      const r = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      let data = null;
      try { data = await r.json(); } catch (e) { data = null; }
      return { status: r.status, data };
    };
    const insights = await get('/api/insights/no-such-job');
    const page = await get('/api/evidence/page?job=no-such-job&point=0&page=1&scale=1');
    const entries = await get('/api/library/entries?q=&offset=0&limit=1');
    const preferences = await post('/api/preferences', { use_demo_library: true });
    const update = await post('/api/library/update', {});
    return {
      insights: insights.json,
      evidencePage: page.json,
      entries: entries.status === 200 && entries.json,
      preferences: preferences.status === 200,
      update: !(update.status === 404 && update.data && update.data.error === 'unknown endpoint'),
    };
  });
}

const WORD = /[\p{L}\p{N}]{4,}/gu;

// Code-point spans of the passage's words that the claim has too.
function marksFor(claim, passage) {
  const words = new Set((claim.toLowerCase().match(WORD) || []));
  const chars = Array.from(passage);
  const lower = chars.map((c) => c.toLowerCase());
  const marks = [];
  let i = 0;
  while (i < chars.length) {
    if (!/[\p{L}\p{N}]/u.test(chars[i])) { i += 1; continue; }
    let j = i;
    while (j < chars.length && /[\p{L}\p{N}]/u.test(chars[j])) j += 1;
    if (words.has(lower.slice(i, j).join(''))) marks.push([i, j]);
    i = j;
  }
  return marks;
}

// The sentence of `text` around UTF-16 index `at`.
function sentenceAround(text, at) {
  let start = at;
  while (start > 0 && !/[.!?。！？\n]/u.test(text[start - 1])) start -= 1;
  let end = at;
  while (end < text.length && !/[.!?。！？\n]/u.test(text[end])) end += 1;
  return text.slice(start, Math.min(text.length, end + 1)).trim();
}

const codePoints = (text, utf16) => Array.from(text.slice(0, utf16)).length;

// Insights in the route's shape, from a real report and the manuscript the page sent.
export function insightsFor(jobId, report, manuscript) {
  const points = (report.reference_points || []).map((point, index) => {
    const source = point.source || {};
    const around = String(point.ai_output_text || '');
    const at = source.authors ? around.indexOf(source.authors) : -1;
    const claim = at >= 0 ? sentenceAround(around, at) : around.trim();
    let level = { green: 'supported', yellow: 'partial', red: 'unsupported' }[point.overall] || 'unsupported';
    if (source.source_type === 'no_local_match') level = 'no_source';
    if (source.source_type === 'png_evidence') level = 'no_text';
    const passage = String(source.extracted_text || '');
    const passages = passage && !['no_source', 'no_text'].includes(level)
      ? [{ pool: source.library || 'demo', file: source.matched_pdf, page: Number(source.page_in_pdf) || 1, text: passage, score: 0.8, marks: marksFor(claim, passage) }]
      : [];
    const support = { level, score: passages.length ? 0.8 : 0, passages, conflicts: [] };
    const uses = [];
    if (manuscript && source.authors && source.year) {
      const marker = new RegExp(`${source.authors}[^.]{0,40}?${source.year}`, 'g');
      const body = manuscript.split(/\n(References|参考文献)\s*\n/)[0];
      const found = [...body.matchAll(marker)];
      for (const m of found.slice(1)) {
        const use = sentenceAround(manuscript, m.index);
        uses.push({
          offset: codePoints(manuscript, m.index), claim: use,
          support: { ...support, level: passages.length ? 'partial' : level, passages: passages.map((p) => ({ ...p, marks: marksFor(use, p.text) })) },
        });
      }
    }
    return { index, claim, support, metadata_mismatches: [], candidates: [], uses };
  });
  const all = points.flatMap((p) => p.uses);
  return {
    job_id: jobId,
    points,
    coverage: { uncited_references: [], skipped_citations: [] },
    uses_summary: { uses: all.length, unsupported: all.filter((u) => u.support.level === 'unsupported').length, conflicting: 0 },
  };
}

// The PDF behind a report point, in the program's folder.
function pdfOf(appDir, point) {
  const source = point?.source || {};
  if (!source.matched_pdf) return null;
  for (const dir of [join(appDir, 'demo_zotero', 'storage'), join(appDir, 'custom_library', 'pdfs')]) {
    const path = join(dir, source.matched_pdf);
    if (existsSync(path)) return path;
  }
  return null;
}

function pageCount(pdf) {
  const run = spawnSync('mutool', ['show', pdf, 'trailer/Root/Pages/Count'], { encoding: 'utf8' });
  return Number(run.stdout.trim()) || 1;
}

function drawPage(pdf, pageNumber, scale, scratch) {
  const out = join(scratch, `mock-page-${process.pid}-${Date.now()}.png`);
  const run = spawnSync('mutool', ['draw', '-q', '-r', String(Math.round(72 * scale)), '-o', out, pdf, String(pageNumber)], { encoding: 'utf8' });
  if (run.status !== 0 || !existsSync(out)) return null;
  const png = readFileSync(out);
  rmSync(out, { force: true });
  return png;
}

// Installs the stand-ins for what `present` says is missing. `state.manuscripts` maps a job id
// to the text the page sent; `state.nextInsights` ((jobId, report, text) → insights) answers the
// next insights request with a test's own findings; `state.library` is the in-memory library;
// `state.requests` records what was sent.
export async function installMocks(page, present, { url, appDir, scratch }) {
  const state = { manuscripts: new Map(), nextInsights: null, library: seedLibrary(), requests: [] };
  const report = async (route, jobId) => {
    const answer = await route.fetch({ url: `${url}api/results/${encodeURIComponent(jobId)}`, method: 'GET' });
    return answer.ok() ? answer.json() : null;
  };

  // The text behind each audit, to find later uses in; always recorded.
  await page.route('**/api/analyze-text', async (route) => {
    const body = route.request().postDataJSON();
    state.requests.push({ path: '/api/analyze-text', body });
    const response = await route.fetch();
    const data = await response.json();
    if (data.job_id) state.manuscripts.set(data.job_id, body.text);
    await route.fulfill({ response, json: data });
  });
  for (const path of ['/api/analyze-pdf', '/api/analyze-docx', '/api/analyze']) {
    await page.route(`**${path}`, async (route) => {
      state.requests.push({ path, body: route.request().postDataJSON() });
      await route.continue();
    });
  }

  await page.route('**/api/insights/*', async (route) => {
    const jobId = decodeURIComponent(route.request().url().split('/api/insights/')[1]);
    if (state.nextInsights) {
      const make = state.nextInsights;
      state.nextInsights = null;
      const real = await report(route, jobId);
      await route.fulfill({ json: make(jobId, real, state.manuscripts.get(jobId)) });
      return;
    }
    if (present.insights) {
      await route.continue();
      return;
    }
    const real = await report(route, jobId);
    if (!real) {
      await route.fulfill({ status: 404, json: { error: 'results not found' } });
      return;
    }
    await route.fulfill({ json: insightsFor(jobId, real, state.manuscripts.get(jobId)) });
  });

  if (!present.evidencePage) {
    await page.route('**/api/evidence/**', async (route) => {
      const request = new URL(route.request().url());
      const jobId = request.searchParams.get('job');
      const real = await report(route, jobId);
      const point = real?.reference_points?.[Number(request.searchParams.get('point'))];
      const pdf = pdfOf(appDir, point);
      if (!pdf) {
        await route.fulfill({ status: 404, json: { error: '没有找到这条引用的 PDF' } });
        return;
      }
      if (request.pathname.endsWith('/pdf')) {
        await route.fulfill({ body: readFileSync(pdf), contentType: 'application/pdf' });
        return;
      }
      const count = pageCount(pdf);
      const number = Number(request.searchParams.get('page'));
      const scale = Math.min(3, Math.max(1, Number(request.searchParams.get('scale')) || 1));
      const png = number >= 1 && number <= count ? drawPage(pdf, number, scale, scratch) : null;
      if (!png) {
        await route.fulfill({ status: 404, json: { error: '页码超出范围' } });
        return;
      }
      await route.fulfill({ body: png, contentType: 'image/png', headers: { 'X-Page-Count': String(count) } });
    });
  }

  if (!present.preferences) {
    await page.route('**/api/preferences', async (route) => {
      state.requests.push({ path: '/api/preferences', body: route.request().postDataJSON() });
      await route.fulfill({ json: { ok: true } });
    });
  }

  if (!present.entries) {
    await page.route('**/api/library/entries?*', async (route) => {
      const params = new URL(route.request().url()).searchParams;
      const q = (params.get('q') || '').toLowerCase();
      const offset = Number(params.get('offset')) || 0;
      const limit = Number(params.get('limit')) || 50;
      const found = state.library.filter((e) => !q ||
        [e.title, e.authors, e.year, e.doi, e.original_name].join(' ').toLowerCase().includes(q));
      await route.fulfill({ json: { entries: found.slice(offset, offset + limit), total: found.length } });
    });
    await page.route('**/api/library/delete', async (route) => {
      const { ids = [] } = route.request().postDataJSON();
      const before = state.library.length;
      state.library = state.library.filter((e) => !ids.includes(e.id));
      await route.fulfill({ json: { ok: true, deleted_count: before - state.library.length, library_stats: null } });
    });
    await page.route('**/api/library/update', async (route) => {
      const fields = route.request().postDataJSON();
      const entry = state.library.find((e) => e.id === fields.id);
      if (!entry) {
        await route.fulfill({ status: 400, json: { error: '没有找到这篇文献，可能已被删除' } });
        return;
      }
      if (fields.year && !/^\d{4}$/.test(fields.year)) {
        await route.fulfill({ status: 400, json: { error: '年份应为四位数字，例如 2019' } });
        return;
      }
      Object.assign(entry, { title: fields.title, authors: fields.authors, year: fields.year, doi: fields.doi });
      await route.fulfill({ json: { ok: true, entry } });
    });
  }
  return state;
}

function seedLibrary() {
  return [
    {
      id: 'a1b2c3d4e5f60718', title: 'Source checking in seminars', authors: 'Brennick, H.', year: '2015', doi: '',
      original_name: 'brennick_seminars.pdf', stored_name: 'a1b2c3d4e5f6_brennick_seminars.pdf', page_count: 12, char_count: 30211,
      added_at: '2025-03-02T09:14:00+08:00',
      pdf_metadata: { title: 'Source Checking in Seminars', authors: ['Hal Brennick'], year: '2016', doi: '10.5555/mock.brennick', has_text: true },
    },
    {
      id: '0f1e2d3c4b5a6978', title: 'scan_0001', authors: '', year: '', doi: '',
      original_name: 'scan_0001.pdf', stored_name: '0f1e2d3c4b5a_scan_0001.pdf', page_count: 3, char_count: 0,
      added_at: '2025-03-02T09:15:00+08:00', pdf_metadata: { title: '', authors: [], year: '', doi: '', has_text: false },
    },
    {
      id: 'zotero-QX7Z2K', title: 'Margins of error in citation audits', authors: 'Wexley, R.', year: '2019', doi: '10.5555/mock.wexley',
      original_name: 'Wexley - 2019 - Margins of error in citation audits.pdf', stored_name: '', page_count: 5, source_library: 'zotero',
      added_at: '2025-02-11T20:01:00+08:00',
    },
  ];
}
