// The audit report: verdict and counts, then every citation with its passage, reference entry,
// evidence snippet and page, the five dimensions, risk tags, the fix and the AI review.
import { h, $, gradeBadge, highlighted, downloadText, GRADES } from './dom.js';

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

let current = null; // { report, filter, query, root }

export function hasReport() {
  return current !== null;
}

export function showReport(report, context = '') {
  const root = $('#reportRoot');
  current = { report, filter: 'all', query: '', root };
  document.body.classList.remove('print-mode');
  root.replaceChildren(renderReport(report, context));
  applyFilter();
  $('#reportHeading')?.focus({ preventScroll: true });
  root.scrollIntoView({ block: 'start', behavior: 'smooth' });
}

function renderReport(report, context) {
  const summary = report.summary || {};
  const points = Array.isArray(report.reference_points) ? report.reference_points : [];
  return h('article', { class: 'report', 'aria-labelledby': 'reportHeading' },
    renderHead(report, summary, context),
    renderToolbar(points),
    points.length
      ? h('ol', { class: 'citations', id: 'citationList', 'aria-label': '引用列表' }, points.map(renderCitation))
      : h('p', { class: 'card empty-list', text: '这份文稿没有可审验的引用。' }),
    h('p', { class: 'card empty-list', id: 'noMatches', hidden: true, text: '没有符合筛选条件的引用。换个关键词或选择“全部”。' }),
  );
}

function renderHead(report, summary, context) {
  const total = Number(summary.total) || 0;
  const counts = { green: Number(summary.green) || 0, yellow: Number(summary.yellow) || 0, red: Number(summary.red) || 0 };
  const stats = report.library_stats || {};
  const ai = report.ai_review || {};
  return h('header', { class: 'card report-head' },
    h('div', { class: 'report-title-row' },
      h('div', {},
        h('p', { class: 'eyebrow', text: context ? `审验报告 · ${context}` : '审验报告' }),
        h('h2', { id: 'reportHeading', tabindex: '-1', text: report.document_title || '未命名文稿' })),
      h('div', { class: 'report-actions no-print' },
        h('button', { type: 'button', class: 'btn', id: 'exportJsonBtn', onclick: () => exportJson(report) }, '导出 JSON'),
        h('button', { type: 'button', class: 'btn', id: 'printViewBtn', onclick: enterPrintView }, '打印视图'))),
    h('p', { class: 'meta' },
      `报告编号 ${report.audit_id || '—'} · 审验时间 ${formatTime(report.audited_at)} · ${(report.verifiers || []).join('、') || '系统自动验证'}`),
    h('p', { class: 'verdict', id: 'verdictLine', text: summary.verdict || '' }),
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
      ai.message ? h('p', { class: 'ai-message', id: 'aiReportMessage', text: ai.message }) : null),
    h('p', { class: 'pool hint' },
      `匹配池：合成演示 ${stats.demo_count ?? 0} 篇 + 自定义库 ${stats.custom_count ?? 0} 篇` +
      `（手动添加 ${stats.manual_count ?? 0}，Zotero 快速索引 ${stats.zotero_index_count ?? 0}），另检索本机 Zotero 文献库。`),
  );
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
      h('span', { class: 'visually-hidden', text: '搜索引用' }),
      h('input', {
        type: 'search', id: 'citationSearch', placeholder: '按作者、年份或引用键搜索…', autocomplete: 'off',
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

function searchText(point) {
  const source = point.source || {};
  return [source.authors, source.year, ...(point.citation_keys || []), source.matched_pdf, point.reference_entry]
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
    const text = searchText(point);
    const queryOk = terms.every((t) => text.includes(t));
    item.hidden = !(gradeOk && queryOk);
    if (!item.hidden) visible += 1;
  });
  const count = $('#visibleCount', current.root);
  if (count) count.textContent = `显示 ${visible} / ${points.length} 条`;
  const none = $('#noMatches', current.root);
  if (none) none.hidden = visible > 0 || points.length === 0;
}

function toggleAll() {
  const items = [...current.root.querySelectorAll('.citation:not([hidden])')];
  const open = items.some((item) => item.querySelector('.cite-head').getAttribute('aria-expanded') !== 'true');
  items.forEach((item) => setExpanded(item, open));
  $('#toggleAllBtn', current.root).textContent = open ? '全部收起' : '全部展开';
}

function setExpanded(item, open) {
  item.querySelector('.cite-head').setAttribute('aria-expanded', open ? 'true' : 'false');
  item.querySelector('.cite-body').hidden = !open;
  item.classList.toggle('open', open);
}

function renderCitation(point, index) {
  const source = point.source || {};
  const grade = GRADES[point.overall] ? point.overall : 'unverified';
  const bodyId = `cite-body-${index}`;
  const key = (point.citation_keys || [])[0] || '';
  const who = [source.authors, source.year].filter((v) => v !== null && v !== undefined && v !== '').join(' ');
  const item = h('li', { class: `citation grade-${grade}`, id: `citation-${index + 1}`, dataset: { grade } });
  const head = h('button', {
    type: 'button', class: 'cite-head', 'aria-expanded': 'false', 'aria-controls': bodyId,
    onclick: () => setExpanded(item, head.getAttribute('aria-expanded') !== 'true'),
  },
    h('span', { class: 'cite-num', text: `#${point.id ?? index + 1}` }),
    gradeBadge(point.overall),
    h('span', { class: 'cite-main' },
      h('span', { class: 'cite-who' }, who || '未识别作者', key ? h('code', { class: 'cite-key', text: key }) : null),
      h('span', { class: 'cite-excerpt', text: citingSentence(point.ai_output_text || '', source) })),
    h('span', { class: 'cite-evidence', text: evidenceLabel(source) }),
    h('span', { class: 'chevron', 'aria-hidden': 'true' }));
  item.append(h('h3', { class: 'cite-title' }, head), renderCitationBody(point, bodyId));
  return item;
}

// The passage is a window cut around the citation; mark where it starts or ends mid-sentence.
function withEllipses(text) {
  if (!text) return '';
  const head = /^[\p{Lu}\p{Lo}\d"“(（\[]/u.test(text) ? '' : '…';
  const tail = /[.!?。！？”")）]$/u.test(text) ? '' : '…';
  return `${head}${text}${tail}`;
}

// The sentence of the passage that holds the citation, for the one-line list entry.
function citingSentence(text, source) {
  if (!text) return '';
  const lower = text.toLowerCase();
  let at = source.authors ? lower.indexOf(String(source.authors).toLowerCase()) : -1;
  if (at < 0 && source.year != null) at = text.indexOf(String(source.year));
  if (at < 0) return withEllipses(text);
  const before = text.slice(0, at);
  const stops = [...before.matchAll(/[.!?。！？]\s/gu)];
  const start = stops.length ? stops[stops.length - 1].index + stops[stops.length - 1][0].length : 0;
  const next = text.slice(at).search(/[.!?。！？](\s|$)/u);
  const end = next < 0 ? text.length : at + next + 1;
  return withEllipses(text.slice(start, end).trim());
}

function evidenceLabel(source) {
  const kind = SOURCE_KINDS[source.source_type] || source.source_type || '';
  return source.page_in_pdf ? `${kind} · 第 ${source.page_in_pdf} 页` : kind;
}

function renderCitationBody(point, bodyId) {
  const source = point.source || {};
  const terms = [source.authors, source.year];
  const verification = point.verification || {};
  return h('div', { class: 'cite-body', id: bodyId, hidden: true },
    section('引用句', h('blockquote', { class: 'passage' }, highlighted(withEllipses(point.ai_output_text) || '（无）', terms)),
      point.context_before || point.context_after
        ? h('details', { class: 'context' },
            h('summary', { text: '查看前后文' }),
            h('p', {},
              h('span', { class: 'ctx', text: point.context_before ? `…${point.context_before} ` : '' }),
              h('span', { class: 'ctx-mark', text: '〔引用〕' }),
              h('span', { class: 'ctx', text: point.context_after ? ` ${point.context_after}…` : '' })))
        : null),
    section('参考文献条目', renderReference(point)),
    section('本地证据', renderEvidence(source, terms)),
    section('五维核验', h('table', { class: 'dims' },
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

function section(title, ...content) {
  return h('section', { class: 'cite-section' }, h('h4', { text: title }), content);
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
  if (source.needs_fulltext) {
    extra.push(h('p', { class: 'hint', text: `Zotero 快速索引只读取了前 ${source.quick_index_pages ?? 5} 页（全文共 ${source.page_count ?? '?'} 页）；请用“添加 PDF”导入完整原文后重新审验。` }));
  }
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

function formatTime(text) {
  if (!text) return '—';
  return String(text).replace('T', ' ').replace(/\+08:00$/, '');
}

function exportJson(report) {
  const name = `${report.audit_id || 'audit-report'}.json`;
  downloadText(name, JSON.stringify(report, null, 2));
}

function enterPrintView() {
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
  window.scrollTo(0, 0);
  $('#exitPrintBtn').focus();
}

function exitOnEscape(e) {
  if (e.key === 'Escape') exitPrintView();
}

function exitPrintView() {
  document.removeEventListener('keydown', exitOnEscape);
  document.body.classList.remove('print-mode');
  const bar = $('#printBar');
  if (bar) bar.hidden = true;
  applyFilter();
  $('#printViewBtn')?.focus();
}
