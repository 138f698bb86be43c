// The audit report: verdict and counts, then every citation with its passage, reference entry,
// evidence snippet and page, the five dimensions, risk tags, the fix and the AI review.
import { exportUrl } from './api.js';
import { h, $, gradeBadge, highlighted, downloadText, rawDetail, showMessage, GRADES } from './dom.js';
import { explainAiError } from './ai_settings.js';
import { canRerunAudit, rerunAudit } from './input.js';
import { closeViewer } from './viewer.js';

const SOURCE_KINDS = {
  local_pdf: '合成演示 PDF',
  zotero_indexed_pdf: 'Zotero 快速索引',
  custom_library_pdf: '自定义 PDF 库',
  zotero_pdf: 'Zotero PDF 库',
  png_evidence: '页面扫描',
  no_local_match: '未找到本地证据',
};

const DIMENSIONS = [
  ['source_existence', '来源存在', '在本地文献库中找到被引文献'],
  ['page_accuracy', '页码准确', '引用页码与上下文是否对得上'],
  ['semantic_support', '语义支持', '证据是否支持引用句的说法'],
  ['inference_strength', '推断强度', '推断是否与原文强度相称'],
  ['citation_completeness', '引用完整', '作者、年份、题名线索是否完整'],
];

const AI_STATES = {
  disabled: '未启用',
  missing_key: '缺少 API Key',
  completed: '已完成',
  error: '出错',
};

const FILTERS = [
  ['all', '全部'],
  ['green', 'PASS'],
  ['yellow', 'REVIEW'],
  ['red', 'FAIL'],
];

const SCAN_PLACEHOLDER = /^\[页面扫描证据：(.+)\]$/u;

let current = null; // { report, filter, query, root, sentences, submission }

export function hasReport() {
  return current !== null;
}

export function initReport() {
  // A report was graded on the library as it was; once that changes, say so and offer a rerun.
  document.addEventListener('ck:library-changed', () => {
    const note = current && $('#staleNote', current.root);
    if (!note) return;
    note.hidden = false;
    note.replaceChildren(
      h('span', { text: '文献库在这份报告生成后有改动：评级、证据与原文支持仍按改动前的文献库。' }),
      canRerunAudit()
        ? h('button', { type: 'button', class: 'btn small accent', id: 'staleRerunBtn', onclick: () => rerunAudit() }, '重新审验')
        : h('span', { text: '重新提交文稿即可按新的文献库审验。' }));
  });
}

// `context` says where the audit came from (such as the built-in demo); `origin` names what was
// submitted (a file name, 粘贴文本) and stands beside the report's own title. `submission`:
// { jobId, text (the manuscript as sent, when the page has it), usesDemo }.
export function showReport(report, context = '', origin = '', submission = {}) {
  const root = $('#reportRoot');
  const points = Array.isArray(report.reference_points) ? report.reference_points : [];
  if (document.body.classList.contains('print-mode')) exitPrintView();
  current = { report, filter: 'all', query: '', root, sentences: points.map(citingSentence), submission };
  root.replaceChildren(renderReport(report, context, origin));
  applyFilter();
  watchToolbar();
  $('#reportHeading')?.focus({ preventScroll: true });
  bringReportIntoView(root);
  document.dispatchEvent(new CustomEvent('ck:report-shown', { detail: { report, ...submission } }));
}

// The report's top goes to the top of the window; the first citation row must show too, so on
// a short window the summary gives way to it.
function bringReportIntoView(root) {
  const top = root.getBoundingClientRect().top + window.scrollY - 8;
  const first = $('#citationList > .citation', root);
  let target = top;
  if (first) {
    const rowBottom = first.querySelector('.cite-head').getBoundingClientRect().bottom + window.scrollY;
    if (rowBottom - top > window.innerHeight - 8) target = rowBottom - window.innerHeight + 16;
  }
  window.scrollTo({ top: Math.max(0, target), behavior: 'smooth' });
}

function renderReport(report, context, origin) {
  const summary = report.summary || {};
  const points = Array.isArray(report.reference_points) ? report.reference_points : [];
  return h('article', { class: 'report', 'aria-labelledby': 'reportHeading' },
    renderHead(report, summary, context, origin),
    renderToolbar(points),
    points.length
      ? h('ol', { class: 'citations', id: 'citationList', 'aria-label': '引用列表' }, points.map(renderCitation))
      : h('p', { class: 'card empty-list', text: '这份文稿没有可审验的引用。' }),
    h('p', { class: 'card empty-list', id: 'noMatches', hidden: true, text: '没有符合筛选条件的引用。换个关键词或选择“全部”。' }),
    // The evidence engine's findings about the whole document (insights.js fills it in).
    h('section', { class: 'card document-panel', id: 'documentPanel', 'aria-labelledby': 'documentPanelTitle', hidden: true }),
  );
}

function renderHead(report, summary, context, origin) {
  const total = Number(summary.total) || 0;
  const counts = { green: Number(summary.green) || 0, yellow: Number(summary.yellow) || 0, red: Number(summary.red) || 0 };
  const stats = report.library_stats || {};
  const ai = report.ai_review || {};
  return h('header', { class: 'card report-head' },
    h('div', { class: 'report-title-row' },
      h('div', { class: 'report-title' },
        h('p', { class: 'eyebrow', text: context ? `审验报告 · ${context}` : '审验报告' }),
        h('h2', { id: 'reportHeading', tabindex: '-1' },
          report.document_title || '未命名文稿',
          origin && !context.startsWith(origin) ? h('span', { class: 'origin', id: 'reportOrigin', title: '提交的内容', text: origin }) : null)),
      h('div', { class: 'report-actions no-print' },
        renderExportMenu(report),
        h('button', { type: 'button', class: 'btn', id: 'printViewBtn', onclick: enterPrintView }, '打印视图'))),
    h('p', { class: 'message no-print', id: 'exportMessage', role: 'status', hidden: true }),
    // What changed since an earlier saved audit of the same manuscript (reports.js fills it in).
    h('div', { class: 'compare-note no-print', id: 'compareNote', role: 'status', hidden: true }),
    h('p', { class: 'meta' },
      `报告编号 ${report.audit_id || '—'} · 审验时间 ${formatTime(report.audited_at)} · ${(report.verifiers || []).join('、') || '系统自动验证'}`),
    h('p', { class: 'verdict', id: 'verdictLine', text: summary.verdict || '' }),
    h('p', { class: 'message stale-note no-print', id: 'staleNote', role: 'status', dataset: { kind: 'warn' }, hidden: true }),
    h('div', { class: 'tiles', role: 'list', 'aria-label': '评级统计' },
      ['green', 'yellow', 'red'].map((grade) =>
        h('div', { class: `tile grade-${grade}`, role: 'listitem', dataset: { grade } },
          h('span', { class: 'tile-word', text: GRADES[grade].word }),
          h('span', { class: 'tile-count', text: String(counts[grade]) }),
          h('span', { class: 'tile-label', text: GRADES[grade].label }))),
      h('div', { class: 'tile tile-total', role: 'listitem' },
        h('span', { class: 'tile-word', text: '总计' }),
        h('span', { class: 'tile-count', text: String(total) }),
        h('span', { class: 'tile-label', text: '条引用' }))),
    total
      ? h('div', { class: 'dist', 'aria-hidden': 'true' },
          ['green', 'yellow', 'red'].map((grade) =>
            counts[grade] ? h('span', { class: `dist-seg grade-${grade}`, style: `flex:${counts[grade]}` }) : null))
      : null,
    h('div', { class: `ai-banner ai-${ai.status || 'disabled'}` },
      h('strong', {}, `AI 语义复核：${AI_STATES[ai.status] || ai.status || '未启用'}`),
      ai.demo_fixture ? h('span', { class: 'tag', text: '演示样张' }) : null,
      ai.enabled ? h('span', { class: 'ai-meta', text: [ai.provider, ai.model].filter(Boolean).join(' · ') }) : null,
      ai.enabled
        ? h('span', { class: 'ai-meta', text: `已复核 ${ai.reviewed_count ?? 0} 条${ai.skipped_count != null ? ` · 跳过 ${ai.skipped_count}` : ''} · 失败 ${ai.failed_count ?? 0}` })
        : null,
      ai.message ? renderAiMessage(ai) : null),
    // The evidence engine's summary and the legend of the support levels (insights.js).
    h('div', { class: 'insights-summary', id: 'insightsSummary', hidden: true }),
    renderPool(stats),
  );
}

function renderPool(stats) {
  const custom = `自定义库 ${stats.custom_count ?? 0} 篇（手动添加 ${stats.manual_count ?? 0}，Zotero 快速索引 ${stats.zotero_index_count ?? 0}）`;
  if (current.submission.usesDemo === false) {
    return h('p', { class: 'pool hint' },
      `匹配池：${custom}，另检索本机 Zotero 文献库。`,
      h('strong', { class: 'no-demo', id: 'noDemoNote', text: '未使用内置演示库' }),
      '（它只收录演示论文的虚构文献；要一并检索，请在“证据文献库”中勾选“审验我的文稿时也检索内置演示库”）。');
  }
  return h('p', { class: 'pool hint' },
    `匹配池：合成演示 ${stats.demo_count ?? 0} 篇 + ${custom}，另检索本机 Zotero 文献库。`);
}

// A failed review keeps the library's own words folded under a sentence that says what to do.
function renderAiMessage(ai) {
  if (ai.status !== 'error') return h('p', { class: 'ai-message', id: 'aiReportMessage', text: ai.message });
  const { text, detail } = explainAiError(ai.message);
  const kept = Number(ai.reviewed_count) > 0
    ? `已复核的 ${ai.reviewed_count} 条保留了 AI 结论，其余引用只按本地证据评级。`
    : '本次评级只依据本地证据。';
  return h('p', { class: 'ai-message', id: 'aiReportMessage' }, `${text}${kept}`, detail ? rawDetail(detail) : null);
}

function renderToolbar(points) {
  const counts = { all: points.length, green: 0, yellow: 0, red: 0 };
  for (const p of points) if (counts[p.overall] !== undefined) counts[p.overall] += 1;
  return h('div', { class: 'card toolbar no-print', role: 'search' },
    h('div', { class: 'filters', role: 'group', 'aria-label': '按评级筛选' },
      FILTERS.map(([key, label]) =>
        h('button', {
          type: 'button', class: `filter filter-${key}`, dataset: { filter: key }, 'aria-pressed': key === 'all' ? 'true' : 'false',
          onclick: () => setFilter(key),
        }, label, h('span', { class: 'filter-count', text: String(counts[key]) })))),
    h('label', { class: 'search' },
      h('span', { class: 'visually-hidden', text: '搜索引用（作者、年份、引用键、引用句或参考文献条目）' }),
      h('input', {
        type: 'search', id: 'citationSearch', placeholder: '搜索作者、年份或句子…', autocomplete: 'off',
        title: '按作者、年份、引用键、引用句或参考文献条目搜索',
        oninput: (e) => { current.query = e.target.value; applyFilter(); },
      })),
    h('button', { type: 'button', class: 'btn link', id: 'toggleAllBtn', onclick: toggleAll }, '全部展开'),
    h('span', { class: 'hint', id: 'visibleCount', 'aria-live': 'polite' }),
  );
}

function setFilter(key) {
  current.filter = key;
  for (const button of current.root.querySelectorAll('.filter')) {
    button.setAttribute('aria-pressed', button.dataset.filter === key ? 'true' : 'false');
  }
  applyFilter();
}

function searchText(point, sentence) {
  const source = point.source || {};
  return [source.authors, source.year, ...(point.citation_keys || []), source.matched_pdf, point.reference_entry, sentence.text]
    .filter((v) => v !== null && v !== undefined)
    .join(' ')
    .toLowerCase();
}

function applyFilter() {
  if (!current) return;
  const query = current.query.trim().toLowerCase();
  const terms = query.split(/\s+/).filter(Boolean);
  let visible = 0;
  const points = current.report.reference_points || [];
  current.root.querySelectorAll('.citation').forEach((item, i) => {
    const point = points[i] || {};
    const gradeOk = current.filter === 'all' || point.overall === current.filter;
    const text = searchText(point, current.sentences[i] || { text: '' });
    const queryOk = terms.every((t) => text.includes(t));
    item.hidden = !(gradeOk && queryOk);
    if (!item.hidden) visible += 1;
  });
  const count = $('#visibleCount', current.root);
  if (count) count.textContent = `显示 ${visible} / ${points.length} 条`;
  const none = $('#noMatches', current.root);
  if (none) none.hidden = visible > 0 || points.length === 0;
  updateToggleAll();
}

function toggleAll() {
  const items = [...current.root.querySelectorAll('.citation:not([hidden])')];
  const open = items.some((item) => !isExpanded(item));
  items.forEach((item) => setExpanded(item, open));
  updateToggleAll();
}

// The button offers what a click would do to the citations in view.
function updateToggleAll() {
  const button = $('#toggleAllBtn', current.root);
  if (!button) return;
  const items = [...current.root.querySelectorAll('.citation:not([hidden])')];
  button.textContent = items.length && items.every(isExpanded) ? '全部收起' : '全部展开';
}

const isExpanded = (item) => item.querySelector('.cite-head').getAttribute('aria-expanded') === 'true';

function setExpanded(item, open) {
  item.querySelector('.cite-head').setAttribute('aria-expanded', open ? 'true' : 'false');
  item.querySelector('.cite-body').hidden = !open;
  item.classList.toggle('open', open);
}

// The sticky toolbar's height (it wraps in narrow windows) is what a citation scrolled to must
// stay clear of.
let toolbarObserver = null;
function watchToolbar() {
  toolbarObserver?.disconnect();
  const toolbar = $('.toolbar', current.root);
  if (!toolbar || typeof ResizeObserver !== 'function') return;
  toolbarObserver = new ResizeObserver(() => {
    document.documentElement.style.setProperty('--toolbar-h', `${Math.ceil(toolbar.getBoundingClientRect().height)}px`);
  });
  toolbarObserver.observe(toolbar);
}

// After a citation opens, its head must not sit under the toolbar.
function keepHeadInView(item) {
  const toolbar = $('.toolbar', current.root);
  const head = item.querySelector('.cite-head');
  const clear = toolbar && !document.body.classList.contains('print-mode') ? toolbar.getBoundingClientRect().bottom : 0;
  const top = head.getBoundingClientRect().top;
  if (top < clear + 4) window.scrollBy({ top: top - clear - 8 });
}

function renderCitation(point, index) {
  const source = point.source || {};
  const grade = GRADES[point.overall] ? point.overall : 'unverified';
  const bodyId = `cite-body-${index}`;
  const key = (point.citation_keys || [])[0] || '';
  const who = [source.authors, source.year].filter((v) => v !== null && v !== undefined && v !== '').join(' ');
  const item = h('li', { class: `citation grade-${grade}`, id: `citation-${index + 1}`, dataset: { grade } });
  const sentence = current.sentences[index];
  const head = h('button', {
    type: 'button', class: 'cite-head', 'aria-expanded': 'false', 'aria-controls': bodyId,
    onclick: () => {
      const open = !isExpanded(item);
      setExpanded(item, open);
      if (open) keepHeadInView(item);
      updateToggleAll();
    },
  },
    h('span', { class: 'cite-num', text: `#${point.id ?? index + 1}` }),
    // The grade, and beside it the support level once the evidence engine has answered.
    h('span', { class: 'cite-grades' }, gradeBadge(point.overall), h('span', { class: 'support-slot' })),
    h('span', { class: 'cite-main' },
      h('span', { class: 'cite-who' }, who || '未识别作者', key ? h('code', { class: 'cite-key', text: key }) : null),
      h('span', { class: 'cite-excerpt' }, highlighted(sentence.text, [sentence.marker]))),
    renderEvidenceLabel(source),
    h('span', { class: 'chevron', 'aria-hidden': 'true' }));
  item.append(h('h3', { class: 'cite-title' }, head), renderCitationBody(point, bodyId, sentence.marker));
  return item;
}

// The passage is a window cut around the citation; mark where it starts or ends mid-sentence.
function withEllipses(text) {
  if (!text) return '';
  const head = /^[\p{Lu}\p{Lo}\d"“(（\[]/u.test(text) ? '' : '…';
  const tail = /[.!?。！？”")）]$/u.test(text) ? '' : '…';
  return `${head}${text}${tail}`;
}

const collapse = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

// Where the citation itself sits in its passage, as [start, end). The passage and the two
// contexts are cut from the same text around the citation, so the end of the text before it
// and the start of the text after it fix its place; a marker search fills in what they miss.
function citationSpan(point) {
  const text = point.ai_output_text || '';
  const before = collapse(point.context_before);
  const after = collapse(point.context_after);
  let start = before ? -1 : 0;
  for (const n of [40, 20, 10]) {
    if (start >= 0) break;
    const at = text.indexOf(before.slice(-n));
    if (at >= 0) start = at + Math.min(n, before.length);
  }
  while (start >= 0 && text[start] === ' ') start += 1;
  let end = after ? -1 : text.length;
  for (const n of [40, 20, 10]) {
    if (end >= 0) break;
    const at = text.indexOf(after.slice(0, n), Math.max(start, 0));
    if (at >= 0) end = at;
  }
  while (end > 0 && text[end - 1] === ' ') end -= 1;
  const marker = markerSpan(text, point, start, end);
  if (start < 0) start = marker && (end < 0 || marker[0] < end) ? marker[0] : -1;
  if (end < 0) end = marker && marker[1] > start ? marker[1] : -1;
  if (start >= 0 && end > start && end - start <= 120) return [start, end];
  return marker;
}

// The numbers of a numeric marker such as "[2, 5–7]".
function markerNumbers(marker) {
  const numbers = [];
  for (const piece of marker.replace(/[[\]]/g, '').split(/[,，、;；]/)) {
    const range = piece.trim().match(/^(\d+)\s*[–—-]\s*(\d+)$/);
    if (range) for (let n = Number(range[1]); n <= Number(range[2]) && n - Number(range[1]) < 200; n += 1) numbers.push(n);
    else if (/^\d+$/.test(piece.trim())) numbers.push(Number(piece));
  }
  return numbers;
}

// The citation's marker in the passage: its [n] group, or else its author or year, taken
// inside what the contexts already fixed (from `start`, before `end`) when they fixed anything.
function markerSpan(text, point, start = -1, end = -1) {
  const from = Math.max(start, 0);
  const upto = end >= 0 ? end : text.length;
  const number = point.reference_number ?? point.source?.reference_number;
  if (number != null) {
    for (const m of text.matchAll(/\[\s*\d[\d\s,，、;；–—-]*\]/gu)) {
      if (m.index >= from && m.index < upto && markerNumbers(m[0]).includes(Number(number))) return [m.index, m.index + m[0].length];
    }
  }
  const source = point.source || {};
  const lower = text.toLowerCase();
  for (const term of [source.authors, source.year]) {
    if (term == null || term === '') continue;
    const word = String(term).toLowerCase();
    const at = start >= 0 ? lower.indexOf(word, from) : lower.lastIndexOf(word, upto - word.length);
    if (at >= 0 && at < upto) return [at, at + word.length];
  }
  return null;
}

// Sentence ends: Chinese marks always, Latin ones before a space, a closing mark or the end,
// but not after an abbreviation or an initial ("et al.", "e.g.", "J.").
function sentenceStops(text) {
  const stops = [];
  for (const m of text.matchAll(/[。！？]+|[.!?]+(?=[\s"”'’)）[\]]|$)/gu)) {
    if (m[0][0] === '.') {
      const word = text.slice(0, m.index).match(/(\S+)$/)?.[1] || '';
      if (/^(al|e\.g|i\.e|etc|cf|vs|pp?|fig|figs|no|vol|ed|eds|ch|sec|approx|ca)$/i.test(word) || /^\p{Lu}$/u.test(word)) continue;
    }
    let end = m.index + m[0].length;
    while (end < text.length && /["”'’)）]/u.test(text[end])) end += 1;
    stops.push({ at: m.index, end });
  }
  return stops;
}

const LATIN = /[\p{Script=Latin}\d]/u;
const ENDS_SENTENCE = /[.!?。！？]["”'’)）]?\s*$/u;

// How the passage's start sits in the text it was cut from: `clipped` when it starts inside a
// sentence, `partial` when it starts inside a word.
function passageStart(text, point) {
  const before = collapse(point.context_before);
  const at = text ? before.lastIndexOf(text.slice(0, 16)) : -1;
  if (at < 0) return { clipped: !/^[\p{Lu}\p{Lo}\d"“(（[]/u.test(text), partial: false };
  return {
    clipped: at > 0 && !ENDS_SENTENCE.test(before.slice(0, at)),
    partial: at > 0 && LATIN.test(before[at - 1]) && LATIN.test(text[0]),
  };
}

function passageEnd(text, point) {
  const after = collapse(point.context_after);
  const probe = text.slice(-16);
  const at = text ? after.indexOf(probe) : -1;
  if (at < 0) return { clipped: !/[.!?。！？”")）]$/u.test(text), stop: '', partial: false };
  const next = after[at + probe.length];
  return {
    clipped: next !== undefined,
    // The full stop just past the cut, when the sentence ends there.
    stop: after.slice(at + probe.length).match(/^[.!?。！？]/u)?.[0] || '',
    partial: next !== undefined && LATIN.test(next) && LATIN.test(text[text.length - 1]),
  };
}

// The passage as shown: a word cut at either end is left out, and a cut says so with "…".
function passageText(point) {
  let text = collapse(point.ai_output_text);
  if (!text) return '';
  const start = passageStart(text, point);
  const end = passageEnd(text, point);
  if (start.partial && text.indexOf(' ') > 0) text = text.slice(text.indexOf(' ') + 1);
  if (end.partial && text.lastIndexOf(' ') > 0) text = text.slice(0, text.lastIndexOf(' '));
  return `${start.clipped ? '…' : ''}${text}${end.stop || (end.clipped ? '…' : '')}`;
}

// The sentence of the passage that holds the citation, for the one-line list entry, with the
// citation marker inside it: { text, marker }.
function citingSentence(point) {
  const text = point.ai_output_text || '';
  if (!text) return { text: '', marker: '' };
  const span = citationSpan(point);
  if (!span) return { text: withEllipses(text), marker: '' };
  const [start, end] = span;
  const stops = sentenceStops(text);
  let last = null; // the last stop before the citation
  for (const stop of stops) if (stop.end <= start) last = stop;
  let from;
  let to;
  const numeric = /^[[［]\s*\d/u.test(text.slice(start, end));
  if (numeric && last && !text.slice(last.end, start).trim() && !/^[.!?。！？]/u.test(text.slice(end).trim())) {
    // A number right after a full stop ("… history.[1] Next") belongs to the sentence before it.
    const earlier = stops.filter((stop) => stop.end <= last.at);
    from = earlier.length ? earlier[earlier.length - 1].end : 0;
    to = end;
  } else {
    from = last ? last.end : 0;
    // Numbers just after the full stop close the sentence before ("hard.[1] Classes …").
    if (last) from += text.slice(from, start).match(/^\s*(\[[\d\s,，、;；–—-]+\]\s*)*/u)[0].length;
    const next = stops.find((stop) => stop.at >= end);
    to = next ? next.end : text.length;
  }
  const openStart = from === 0;
  const openEnd = to === text.length && !stops.some((stop) => stop.end === to);
  let sentence = text.slice(from, to);
  let lead = '';
  let tail = '';
  // A passage cut inside a word loses the fragment; a sentence cut short says so.
  if (openStart) {
    const cut = passageStart(text, point);
    if (cut.partial && sentence.indexOf(' ') < start) sentence = sentence.slice(sentence.indexOf(' ') + 1);
    if (cut.clipped) lead = '…';
  }
  if (openEnd) {
    const cut = passageEnd(text, point);
    const space = sentence.lastIndexOf(' ');
    if (cut.partial && space > sentence.length - (text.length - end)) sentence = sentence.slice(0, space);
    if (cut.stop) tail = cut.stop;
    else if (cut.clipped) tail = '…';
  }
  return { text: `${lead}${sentence.trim()}${tail}`, marker: text.slice(start, end) };
}

function renderEvidenceLabel(source) {
  const kind = SOURCE_KINDS[source.source_type] || source.source_type || '';
  return h('span', { class: 'cite-evidence' },
    h('span', { text: kind }),
    source.page_in_pdf ? h('span', { class: 'ev-page', text: `第 ${source.page_in_pdf} 页` }) : null);
}

function renderCitationBody(point, bodyId, marker) {
  const source = point.source || {};
  const terms = [source.authors, source.year];
  const verification = point.verification || {};
  return h('div', { class: 'cite-body', id: bodyId, hidden: true },
    section('引用句 half', h('blockquote', { class: 'passage' }, highlighted(passageText(point) || '（无）', [...terms, marker])),
      point.context_before || point.context_after
        ? h('details', { class: 'context' },
            h('summary', { text: '查看前后文' }),
            h('p', {},
              h('span', { class: 'ctx', text: point.context_before ? `…${point.context_before} ` : '' }),
              h('span', { class: 'ctx-mark', text: '〔引用〕' }),
              h('span', { class: 'ctx', text: point.context_after ? ` ${point.context_after}…` : '' })))
        : null),
    section('参考文献条目 half', renderReference(point)),
    section('本地证据 wide', renderEvidence(source, terms)),
    // What the evidence engine found for this citation (insights.js fills it in).
    h('section', { class: 'cite-section wide support-section', hidden: true }),
    section('五维核验 wide', h('table', { class: 'dims' },
      h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: '维度' }), h('th', { scope: 'col', text: '结论' }), h('th', { scope: 'col', text: '说明' }))),
      h('tbody', {}, DIMENSIONS.map(([key, name, hint]) => {
        const dim = verification[key] || {};
        return h('tr', {},
          h('th', { scope: 'row', title: hint, text: name }),
          h('td', {}, gradeBadge(dim.status || 'unverified')),
          h('td', { text: dim.detail || '' }));
      })))),
    point.risk_tags && point.risk_tags.length
      ? section('风险标签', h('ul', { class: 'tags' }, point.risk_tags.map((tag) => h('li', { class: 'tag', text: tag }))))
      : null,
    section('修改建议', h('p', { class: `fix${needsFix(point.fix_suggestion) ? '' : ' fix-none'}`, text: point.fix_suggestion || '无需修改。' })),
    point.ai_review
      ? section('AI 复核', h('div', { class: 'ai-review' }, gradeBadge(point.ai_review.status), h('p', { text: point.ai_review.detail || '' })))
      : null,
  );
}

function needsFix(text) {
  return Boolean(text) && text !== '无需修改。';
}

// `heading` is the section's title, optionally followed by its width: "half" or "wide".
function section(heading, ...content) {
  const [title, width] = heading.split(' ');
  return h('section', { class: `cite-section${width ? ` ${width}` : ''}` }, h('h4', { text: title }), content);
}

function renderReference(point) {
  if (!point.reference_entry) {
    return h('p', { class: 'hint', text: '这条引用没有对应到文末参考文献列表中的条目。请检查参考文献是否完整、作者与年份是否一致。' });
  }
  return h('div', { class: 'reference' },
    h('p', { class: 'reference-entry', text: point.reference_entry }),
    h('p', { class: 'hint' },
      [
        point.reference_number != null ? `第 ${point.reference_number} 条` : null,
        point.reference_title ? `题名：${point.reference_title}` : null,
        point.reference_doi ? `DOI：${point.reference_doi}` : null,
      ].filter(Boolean).join(' · ')));
}

function renderEvidence(source, terms) {
  const kind = SOURCE_KINDS[source.source_type] || source.source_type || '未知';
  const facts = [h('span', { class: 'tag kind', text: kind })];
  if (source.matched_pdf) facts.push(h('span', { class: 'file', text: source.matched_pdf }));
  if (source.page_in_pdf) facts.push(h('span', { class: 'page', text: `第 ${source.page_in_pdf} 页` }));
  if (source.library === 'demo' && source.matched_pdf) {
    const href = `/demo_zotero/storage/${encodeURIComponent(source.matched_pdf)}${source.page_in_pdf ? `#page=${source.page_in_pdf}` : ''}`;
    facts.push(h('a', { href, target: '_blank', rel: 'noopener', text: '打开 PDF' }));
  }
  const extra = [];
  if (source.needs_fulltext) extra.push(quickIndexNote(source));
  if (source.zotero_title || source.zotero_authors) {
    extra.push(h('p', { class: 'hint', text: `Zotero 条目：${[source.zotero_authors, source.zotero_title].filter(Boolean).join(' · ')}` }));
  }
  let body;
  const scan = typeof source.extracted_text === 'string' && source.extracted_text.match(SCAN_PLACEHOLDER);
  if (scan) {
    const src = `/demo/${encodeURIComponent(scan[1])}`;
    body = h('figure', { class: 'scan' },
      h('a', { href: src, target: '_blank', rel: 'noopener' }, h('img', { src, alt: `页面扫描：${scan[1]}` })),
      h('figcaption', { text: `页面扫描证据：${scan[1]}（非完整 PDF，无法自动摘取文字）` }));
  } else if (source.extracted_text) {
    body = h('blockquote', { class: 'snippet' }, highlighted(source.extracted_text, terms));
  } else if (source.source_type === 'no_local_match') {
    body = h('p', { class: 'hint', text: '本地证据池中没有找到这篇文献。把它的 PDF 加入“证据文献库”后重新审验即可。' });
  } else {
    body = h('p', { class: 'hint', text: '找到了文献，但没能从中摘取到证据片段（PDF 可能无法读取或为扫描件）。' });
  }
  return h('div', { class: 'evidence' }, h('p', { class: 'evidence-facts' }, facts), extra, body);
}

// Why a citation found through the Zotero quick index is REVIEW. The index stores the pages it
// read, so a count below the index's limit means the PDF has no more pages; at the limit the
// PDF may be longer.
function quickIndexNote(source) {
  const limit = Number(source.quick_index_pages) || 5;
  const read = Number(source.page_count);
  const why = '评级为 REVIEW 只因证据来自 Zotero 快速索引，并不表示证据有误：核对下面的证据片段即可采信；想让它按完整原文评级，可用“添加 PDF”把原文加入自定义库后重新审验。';
  const pages = Number.isFinite(read) && read > 0 && read < limit
    ? `快速索引已读取这篇 PDF 的全部 ${read} 页。`
    : `快速索引读取了这篇 PDF 的前 ${Number.isFinite(read) && read > 0 ? read : limit} 页（快速索引每篇最多读 ${limit} 页；原文若更长，之后的页没有读取）。`;
  return h('p', { class: 'hint quick-index-note' }, pages, why);
}

function formatTime(text) {
  if (!text) return '—';
  return String(text).replace('T', ' ').replace(/\+08:00$/, '');
}

// The files the service renders from a finished audit; the JSON one is the report as stored,
// with the evidence engine's findings appended.
const EXPORT_FORMATS = [
  { format: 'json', id: 'exportJsonBtn', label: 'JSON', hint: '完整数据，可再由程序读取' },
  { format: 'csv', id: 'exportCsvBtn', label: 'CSV', hint: '表格：每处引用一行，Excel、WPS 可直接打开' },
  { format: 'md', id: 'exportMdBtn', label: 'Markdown', hint: '纯文本报告，适合笔记与版本管理' },
  { format: 'html', id: 'exportHtmlBtn', label: 'HTML', hint: '单个网页文件，可打印或发给合作者' },
];

function renderExportMenu(report) {
  const jobId = current.submission.jobId;
  const menu = h('div', { class: 'export-menu', id: 'exportMenu' });
  const button = h('button', {
    type: 'button', class: 'btn', id: 'exportMenuBtn', 'aria-haspopup': 'menu', 'aria-expanded': 'false',
    'aria-controls': 'exportMenuList', onclick: () => setExportMenu(menu, button.getAttribute('aria-expanded') !== 'true'),
  }, '导出', h('span', { class: 'caret', 'aria-hidden': 'true', text: '▾' }));
  const items = EXPORT_FORMATS.map(({ format, id, label, hint }) => {
    // A report without its job can only be saved as the page holds it.
    const offered = Boolean(jobId) || format === 'json';
    return h('li', { role: 'none' },
      h('button', {
        type: 'button', role: 'menuitem', id, class: 'export-item', dataset: { format }, tabindex: '-1',
        disabled: !offered, title: offered ? null : '这份报告没有对应的审验任务，只能导出 JSON。',
        onclick: () => {
          setExportMenu(menu, false);
          button.focus();
          if (jobId) exportFile(report, jobId, format);
          else exportJson(report);
        },
      }, h('span', { class: 'export-label', text: label }), h('span', { class: 'export-hint', text: hint })));
  });
  const list = h('ul', { class: 'export-list', id: 'exportMenuList', role: 'menu', 'aria-label': '导出格式', hidden: true }, items);
  list.addEventListener('keydown', (e) => moveInMenu(e, menu, button));
  menu.append(button, list);
  return menu;
}

function setExportMenu(menu, open) {
  const button = $('#exportMenuBtn', menu);
  const list = $('#exportMenuList', menu);
  button.setAttribute('aria-expanded', open ? 'true' : 'false');
  list.hidden = !open;
  if (open) {
    list.querySelector('[role="menuitem"]:not(:disabled)')?.focus();
    // A click anywhere else closes the menu.
    setTimeout(() => document.addEventListener('click', (e) => {
      if (!menu.contains(e.target)) setExportMenu(menu, false);
    }, { once: true }));
  }
}

function moveInMenu(e, menu, button) {
  const items = [...menu.querySelectorAll('[role="menuitem"]:not(:disabled)')];
  const at = items.indexOf(document.activeElement);
  let next = null;
  if (e.key === 'ArrowDown') next = items[(at + 1) % items.length];
  else if (e.key === 'ArrowUp') next = items[(at - 1 + items.length) % items.length];
  else if (e.key === 'Home') next = items[0];
  else if (e.key === 'End') next = items[items.length - 1];
  else if (e.key === 'Escape' || e.key === 'Tab') {
    setExportMenu(menu, false);
    if (e.key === 'Escape') {
      e.preventDefault();
      button.focus();
    }
    return;
  }
  if (next) {
    e.preventDefault();
    next.focus();
  }
}

// The file name the service suggests, else the audit id with the format's extension.
function suggestedName(response, report, format) {
  const disposition = response.headers.get('Content-Disposition') || '';
  const encoded = disposition.match(/filename\*=UTF-8''([^;]+)/i);
  if (encoded) {
    try {
      return decodeURIComponent(encoded[1]);
    } catch { /* the plain name below */ }
  }
  const plain = disposition.match(/filename="([^"]+)"/i);
  return plain ? plain[1] : `${report.audit_id || 'audit-report'}.${format}`;
}

// The file is fetched first, so that a job the service no longer knows says so in the page
// instead of saving an error as the report. The bytes are saved untouched (the CSV keeps its
// byte-order mark).
async function exportFile(report, jobId, format) {
  const message = $('#exportMessage');
  showMessage(message, '正在生成导出文件…', 'info');
  let response;
  let blob;
  try {
    response = await fetch(exportUrl(jobId, format), { cache: 'no-store' });
    blob = await response.blob();
  } catch (e) {
    showMessage(message, '导出失败：没能连接到本机服务。请确认程序仍在运行后再试。', 'error', e.message);
    return;
  }
  if (!response.ok) {
    const detail = await blob.text().catch(() => '');
    const text = response.status === 404
      ? '导出失败：程序已找不到这次审验的结果（可能已重新启动）。请重新审验后再导出。'
      : '导出失败。请稍后再试。';
    showMessage(message, text, 'error', `HTTP ${response.status} ${detail}`.trim());
    return;
  }
  const name = suggestedName(response, report, format);
  announceExport(message, name);
  downloadText(name, blob, blob.type || 'application/octet-stream');
}

function announceExport(message, name) {
  if (window.__corvaneShell) {
    showMessage(message, `正在导出 ${name}：请在弹出的窗口中选择保存位置。`, 'info');
  } else {
    showMessage(message, `已导出 ${name}：浏览器会把它存入下载文件夹（或按浏览器设置询问保存位置）。`, 'info');
  }
}

// The desktop window asks where to save a download and reports back through
// window.__corvaneDownloadResult; a browser saves it as its settings say.
function exportJson(report) {
  const name = `${report.audit_id || 'audit-report'}.json`;
  announceExport($('#exportMessage'), name);
  downloadText(name, JSON.stringify(report, null, 2));
}

window.__corvaneDownloadResult = ({ status, name, path, error } = {}) => {
  const message = $('#exportMessage');
  if (!message) return;
  if (status === 'saved') showMessage(message, `已保存 ${name}：${path}`, 'info');
  else if (status === 'cancelled') showMessage(message, `没有保存 ${name}：已取消。`, 'warn');
  else showMessage(message, `${name} 保存失败。请换一个文件夹再导出一次。`, 'error', error || '');
};

// The citations open before the print view, restored when it ends.
let openBeforePrint = null;

function enterPrintView() {
  closeViewer();
  if (!document.body.classList.contains('print-mode')) {
    openBeforePrint = [...current.root.querySelectorAll('.citation')].map(isExpanded);
  }
  document.body.classList.add('print-mode');
  current.root.querySelectorAll('.citation').forEach((item) => {
    item.hidden = false;
    setExpanded(item, true);
  });
  let bar = $('#printBar');
  if (!bar) {
    bar = h('div', { class: 'print-bar no-print', id: 'printBar', role: 'region', 'aria-label': '打印视图' },
      h('span', { text: '打印视图：已展开全部引用（按 Esc 返回）。' }),
      h('button', { type: 'button', class: 'btn primary', onclick: () => window.print() }, '打印 / 存为 PDF'),
      h('button', { type: 'button', class: 'btn', id: 'exitPrintBtn', onclick: exitPrintView }, '返回报告'));
    document.body.prepend(bar);
  }
  bar.hidden = false;
  document.addEventListener('keydown', exitOnEscape);
  window.addEventListener('afterprint', exitPrintView, { once: true });
  window.scrollTo(0, 0);
  $('#exitPrintBtn').focus();
}

function exitOnEscape(e) {
  if (e.key === 'Escape') exitPrintView();
}

function exitPrintView() {
  document.removeEventListener('keydown', exitOnEscape);
  window.removeEventListener('afterprint', exitPrintView);
  if (!document.body.classList.contains('print-mode')) return;
  document.body.classList.remove('print-mode');
  const bar = $('#printBar');
  if (bar) bar.hidden = true;
  const open = openBeforePrint || [];
  current.root.querySelectorAll('.citation').forEach((item, i) => setExpanded(item, Boolean(open[i])));
  openBeforePrint = null;
  applyFilter();
  $('#printViewBtn')?.focus();
}
