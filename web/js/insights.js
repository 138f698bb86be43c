// The evidence engine beside the grade. A grade says whether a matching source was found; the
// engine then reads that source against the citing sentence: how well it backs the sentence
// (the support level), the best passage with its page and the sentence's words marked,
// conflicts and metadata mismatches in plain words, library candidates for a citation without
// evidence, every later use of the same work, and for the whole document the reference entries
// no citation covers and the citation-like text the rules skipped.
//
// The insights arrive after the report (the service may still be computing them), and fill in
// the rows of the report that is shown when they come; a report never waits for them.
import { api, evidenceUrls } from './api.js';
import { h, $, fill, rawDetail } from './dom.js';
import { openViewer, closeViewer, openEvidencePdf } from './viewer.js';
import { openLibraryManager } from './library_manager.js';
import { showManuscriptPlace, codePointRange, findInText } from './manuscript.js';

export const SUPPORT_LEVELS = {
  supported: { word: '支持', tone: 'pass' },
  partial: { word: '部分支持', tone: 'review' },
  unsupported: { word: '未支持', tone: 'fail' },
  no_text: { word: '无文本层', tone: 'none' },
  no_source: { word: '无来源', tone: 'none' },
};

const LEVEL_ORDER = ['supported', 'partial', 'unsupported', 'no_text', 'no_source'];

const LEVEL_TEXT = {
  supported: '原文中有说同样事情的段落：下面是最相关的一段，与引用句相同的词已标出。',
  partial: '原文只对得上引用句的一部分：请核对没有标出的说法在原文中是否有依据。',
  unsupported: '这篇原文里没有找到说同样事情的段落：引用句可能说过了头、概括过度，或引错了文献。',
  no_text: '这份 PDF 没有文字层（多半是扫描件），无法逐段比对：请打开原文页面人工核对。',
  no_source: '本地没有这篇文献的原文，无法比对引用句。',
};

const POOLS = { demo: '内置演示库', custom: '自定义库', zotero: 'Zotero' };

let shown = null; // { jobId, report, text, insights }

export function initInsights() {
  document.addEventListener('ck:report-shown', (e) => start(e.detail));
}

export function supportChip(level, { pending = false } = {}) {
  if (pending) {
    return h('span', { class: 'support-chip support-pending', title: '正在把引用句与原文逐段比对' },
      h('span', { class: 'visually-hidden', text: '原文支持：' }), '比对中…');
  }
  const known = SUPPORT_LEVELS[level];
  return h('span', {
    class: `support-chip support-${known ? known.tone : 'none'}`, dataset: { level },
    title: `原文支持：${known ? known.word : level}`,
  }, h('span', { class: 'visually-hidden', text: '原文支持：' }), known ? known.word : String(level || '未知'));
}

// `saved` (a reopened saved report): { insights, live }. Its insights come with it; the page
// viewer needs the job of this run of the program, which `live` says is still there.
async function start({ report, jobId, text = null, saved = null }) {
  shown = { jobId, report, text, insights: null, live: saved ? Boolean(saved.live) : true };
  // The viewer shows the evidence of the report it was opened from.
  closeViewer();
  const summary = $('#insightsSummary');
  if (!jobId || !summary) return;
  if (saved) {
    const points = saved.insights && Array.isArray(saved.insights.points) ? saved.insights.points : null;
    if (!points) {
      summary.hidden = true;
      return;
    }
    summary.hidden = false;
    shown.insights = saved.insights;
    render(saved.insights);
    return;
  }
  for (const slot of document.querySelectorAll('#citationList .support-slot')) fill(slot, supportChip('', { pending: true }));
  summary.hidden = false;
  summary.dataset.state = 'pending';
  fill(summary, h('p', { class: 'insights-line' }, h('strong', { text: '原文支持：' }), '正在把每条引用句与原文逐段比对…'));
  let insights;
  try {
    insights = await api.insights(jobId);
  } catch (e) {
    if (!shown || shown.jobId !== jobId) return;
    clearPending();
    // A service without the engine, or a job it did not look at: the report stands alone.
    if (e.status === 404) {
      summary.hidden = true;
      return;
    }
    summary.dataset.state = 'error';
    fill(summary, h('p', { class: 'insights-line' },
      h('strong', { text: '原文支持：' }), '比对结果没能读取，报告的评级不受影响。',
      h('button', { type: 'button', class: 'btn link', onclick: () => start({ report, jobId, text }) }, '再试一次'),
      rawDetail(e.message)));
    return;
  }
  if (!shown || shown.jobId !== jobId || !$('#insightsSummary')) return;
  shown.insights = insights;
  render(insights);
}

function clearPending() {
  for (const chip of document.querySelectorAll('#citationList .support-pending')) chip.remove();
}

function render(insights) {
  const points = Array.isArray(insights.points) ? insights.points : [];
  const reportPoints = shown.report.reference_points || [];
  for (const insight of points) {
    const item = document.getElementById(`citation-${Number(insight.index) + 1}`);
    if (!item) continue;
    renderHead(item, insight);
    renderSection(item, insight, reportPoints[insight.index] || {});
  }
  clearPending();
  renderSummary(insights, points);
  renderDocumentPanel(insights.coverage || {});
}

function renderHead(item, insight) {
  const support = insight.support || {};
  const slot = item.querySelector('.support-slot');
  const uses = Array.isArray(insight.uses) ? insight.uses : [];
  fill(slot,
    supportChip(support.level),
    (support.conflicts || []).length ? h('span', { class: 'support-chip support-conflict', text: '有矛盾' }) : null);
  if (uses.length) {
    const doubtful = uses.filter((u) => u.support?.level === 'unsupported' || (u.support?.conflicts || []).length).length;
    item.querySelector('.cite-who')?.append(h('span', { class: 'cite-uses' },
      `共 ${uses.length + 1} 处引用`, doubtful ? h('span', { class: 'cite-uses-doubt', text: ` · ${doubtful} 处存疑` }) : null));
  }
}

// A passage's text with the claim's words marked; marks count code points.
export function markedPassage(text, marks) {
  const chars = Array.from(String(text || ''));
  const spans = (Array.isArray(marks) ? marks : [])
    .map((m) => (Array.isArray(m) ? m : []))
    .map(([a, b]) => [Math.max(0, Number(a) || 0), Math.min(chars.length, Number(b) || 0)])
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0]);
  const out = [];
  let at = 0;
  for (const [a, b] of spans) {
    if (a < at) continue;
    if (a > at) out.push(chars.slice(at, a).join(''));
    out.push(h('mark', { text: chars.slice(a, b).join('') }));
    at = b;
  }
  if (at < chars.length) out.push(chars.slice(at).join(''));
  return out;
}

export function conflictText(conflict) {
  return `原文为“${conflict.passage}”，引用句为“${conflict.claim}”`;
}

function mismatchText(m) {
  if (m.field === 'year') return `引用年份 ${m.cited}，PDF 显示 ${m.found}`;
  if (m.field === 'author') return `引用作者 ${m.cited}，PDF 显示 ${m.found}`;
  return `引用为 ${m.cited}，PDF 显示 ${m.found}`;
}

// The report point's evidence is a PDF the viewer can show.
function hasPdf(point) {
  const source = point.source || {};
  return Boolean(source.matched_pdf) && !['png_evidence', 'no_local_match'].includes(source.source_type);
}

function citationName(point, index) {
  const source = point.source || {};
  const who = [source.authors, source.year].filter((v) => v !== null && v !== undefined && v !== '').join(' ');
  return `#${point.id ?? index + 1}${who ? ` ${who}` : ''}`;
}

function renderSection(item, insight, point) {
  const section = item.querySelector('.support-section');
  if (!section) return;
  const index = Number(insight.index);
  const support = insight.support || {};
  const level = support.level;
  const passages = Array.isArray(support.passages) ? support.passages : [];
  const conflicts = Array.isArray(support.conflicts) ? support.conflicts : [];
  const mismatches = Array.isArray(insight.metadata_mismatches) ? insight.metadata_mismatches : [];
  const candidates = Array.isArray(insight.candidates) ? insight.candidates : [];
  const uses = Array.isArray(insight.uses) ? insight.uses : [];
  // Every document a passage or a candidate comes from is one the service shows for this point.
  const context = { index, point, claim: insight.claim || '', viewable: true };

  let explain = LEVEL_TEXT[level] || '';
  if (level === 'no_source') {
    explain += candidates.length ? '文献库里有几篇可能就是它，见下方候选。' : '把它的 PDF 加入“证据文献库”后重新审验即可。';
  }
  section.hidden = false;
  fill(section,
    h('h4', { text: '原文支持' }),
    h('div', { class: 'support-line' }, supportChip(level), h('p', { text: explain })),
    insight.claim ? h('p', { class: 'claim' }, h('span', { class: 'claim-label', text: '比对的引用句' }), insight.claim) : null,
    conflicts.length
      ? h('ul', { class: 'findings conflicts', 'aria-label': '与原文矛盾' }, conflicts.map((c) =>
          h('li', {}, h('strong', { text: c.kind === 'number' ? '数字不符：' : '说法相反：' }), conflictText(c))))
      : null,
    mismatches.length
      ? h('ul', { class: 'findings mismatches', 'aria-label': '元数据不符' }, mismatches.map((m) =>
          h('li', {}, h('strong', { text: '元数据不符：' }), mismatchText(m),
            mismatchAdvice(m, point, index))))
      : null,
    passages.length ? renderPassages(passages, context, level === 'no_source') : null,
    !passages.length && level === 'no_text' && hasPdf(point)
      ? h('div', { class: 'passage-actions' }, ...viewerButtons(context, Number((point.source || {}).page_in_pdf) || 1, [], (point.source || {}).matched_pdf))
      : null,
    candidates.length ? renderCandidates(candidates, point, index, context) : null,
    uses.length ? renderUses(uses, context) : null,
  );
}

function mismatchAdvice(m, point, index) {
  const source = point.source || {};
  if (source.library !== 'custom' && source.source_type !== 'custom_library_pdf') return null;
  return h('button', {
    type: 'button', class: 'btn link small',
    onclick: () => openLibraryManager({
      focus: { file: source.matched_pdf },
      context: { citation: citationName(point, index), reasons: [mismatchText(m)] },
    }),
  }, '在文献库中核对这篇');
}

// The viewer's two ways in: the page of `file` inside the app, and the whole PDF in the
// system's own viewer.
function viewerButtons({ index, point, claim }, page, passages, file, label = `在应用内查看第 ${page} 页`) {
  if (!shown.live) return [h('span', { class: 'hint viewer-gone', text: '重新运行核验后可查看原文页面' })];
  return [
    h('button', {
      type: 'button', class: 'btn small view-page', dataset: { page: String(page), file: file || '' },
      onclick: (e) => openViewer({
        jobId: shown.jobId, point: index, page, passages, claim, file: file || '',
        citation: citationName(point, index), returnFocus: e.currentTarget,
      }),
    }, label),
    h('a', {
      class: 'btn small link open-pdf', href: evidenceUrls.pdf(shown.jobId, index, file), target: '_blank', rel: 'noopener',
      title: '在系统的 PDF 查看器（或浏览器的新标签页）中打开整份原文',
      onclick: (e) => openEvidencePdf(e, {
        jobId: shown.jobId, point: index, file: file || '', status: e.currentTarget.nextElementSibling,
      }),
    }, '用系统查看器打开 PDF'),
    h('span', { class: 'open-pdf-status hint', role: 'status', hidden: true }),
  ];
}

function passageFigure(passage, { caption, context, all, viewable }) {
  const page = Number(passage.page) || 0;
  return h('figure', { class: 'best-passage' },
    h('figcaption', {},
      h('span', { class: 'passage-caption', text: caption }),
      page ? h('span', { class: 'page', text: `第 ${page} 页` }) : null,
      passage.file ? h('span', { class: 'file', text: passage.file }) : null),
    h('blockquote', { class: 'snippet support-passage' }, markedPassage(passage.text, passage.marks)),
    viewable && page ? h('div', { class: 'passage-actions' }, ...viewerButtons(context, page, all, passage.file)) : null);
}

function renderPassages(passages, context, library) {
  const [best, ...rest] = passages;
  return h('div', { class: 'passages' },
    passageFigure(best, {
      caption: library ? '文献库中最接近这句话的段落' : '最相关的原文段落',
      context, all: passages, viewable: context.viewable,
    }),
    rest.length
      ? h('details', { class: 'more-passages' },
          h('summary', { text: `另外 ${rest.length} 段相关段落` }),
          rest.map((p) => h('div', { class: 'more-passage' },
            h('p', { class: 'hint' }, `第 ${p.page} 页`, p.file && p.file !== best.file ? ` · ${p.file}` : ''),
            h('blockquote', { class: 'snippet' }, markedPassage(p.text, p.marks)))))
      : null);
}

function renderCandidates(candidates, point, index, context) {
  return h('div', { class: 'candidates' },
    h('h5', { text: '文献库中可能就是它的文献' }),
    h('p', { class: 'hint', text: '这些 PDF 的内容与引用相近，却没被自动采信（原因见每条下方）。若确是同一篇，修正它在文献库中的作者、年份或题名，再重新审验。' }),
    h('ul', {}, candidates.map((c) => h('li', { class: 'candidate' },
      h('p', { class: 'candidate-title' },
        h('strong', { text: c.title || c.file }),
        h('span', { class: 'hint', text: [c.file && c.file !== c.title ? c.file : '', c.page ? `第 ${c.page} 页` : '', POOLS[c.pool] || c.pool].filter(Boolean).join(' · ') })),
      h('ul', { class: 'reasons' }, (c.reasons || []).map((r) => h('li', { text: r }))),
      h('div', { class: 'passage-actions' },
        Number(c.page) > 0 ? viewerButtons(context, Number(c.page), [], c.file, `查看它的第 ${c.page} 页`)[0] : null,
        c.pool === 'custom'
          ? h('button', {
              type: 'button', class: 'btn small fix-candidate',
              onclick: () => openLibraryManager({
                focus: { file: c.file, title: c.title },
                context: { citation: citationName(point, index), reasons: c.reasons || [] },
              }),
            }, '修正这篇的元数据')
          : h('span', { class: 'hint', text: c.pool === 'demo' ? '内置演示库的文献不能修改；若确是这篇，请更正文稿中的引用。' : '这篇来自 Zotero，请在 Zotero 中修正后重新导入快速索引。' }))))));
}

function renderUses(uses, context) {
  return h('div', { class: 'uses' },
    h('h5', { text: `同一文献的其他引用处（${uses.length}）` }),
    h('ol', { class: 'use-list' }, uses.map((use, i) => {
      const support = use.support || {};
      const best = (support.passages || [])[0];
      return h('li', { class: 'use', dataset: { level: support.level || '' } },
        h('div', { class: 'use-head' },
          h('span', { class: 'use-number', text: `第 ${i + 2} 处引用` }),
          supportChip(support.level),
          shown.text ? h('button', {
            type: 'button', class: 'btn link small',
            onclick: () => locateUse(use),
          }, '在文稿中定位') : null),
        h('p', { class: 'use-claim', text: use.claim || '' }),
        (support.conflicts || []).length
          ? h('ul', { class: 'findings conflicts' }, support.conflicts.map((c) =>
              h('li', {}, h('strong', { text: c.kind === 'number' ? '数字不符：' : '说法相反：' }), conflictText(c))))
          : null,
        best ? passageFigure(best, {
          caption: support.level === 'no_source' ? '文献库中最接近这句话的段落' : '最相关的原文段落',
          context: { ...context, claim: use.claim || '' }, all: support.passages, viewable: context.viewable,
        }) : null);
    })));
}

function locateUse(use) {
  const text = shown.text;
  const claim = use.claim || '';
  const [at] = codePointRange(text, Number(use.offset) || 0, 0);
  // The sentence around the use, found near its offset; the offset alone when it is not.
  let range = claim ? findInText(text, claim, Math.max(0, at - claim.length - 20)) : null;
  if (range && (range[0] > at || range[1] < at)) range = null;
  showManuscriptPlace(text, range || [at, Math.min(text.length, at + 1)], '同一文献的后续引用');
}

function renderSummary(insights, points) {
  const summary = $('#insightsSummary');
  const counts = Object.fromEntries(LEVEL_ORDER.map((l) => [l, 0]));
  for (const p of points) if (counts[p.support?.level] !== undefined) counts[p.support.level] += 1;
  const uses = insights.uses_summary || {};
  const coverage = insights.coverage || {};
  const uncited = (coverage.uncited_references || []).length;
  const skipped = (coverage.skipped_citations || []).length;
  summary.dataset.state = 'ready';
  fill(summary,
    h('p', { class: 'insights-line', id: 'supportCounts' },
      h('strong', { text: '原文支持：' }),
      LEVEL_ORDER.filter((l) => counts[l]).map((l) =>
        h('span', { class: 'support-count' }, supportChip(l), h('span', { class: 'count', text: String(counts[l]) })))),
    Number(uses.uses) > 0
      ? h('p', { class: 'insights-line', id: 'usesSummary' },
          h('strong', { text: '后续引用：' }),
          `同一文献另有 ${uses.uses} 处引用，其中 ${uses.unsupported ?? 0} 处未支持、${uses.conflicting ?? 0} 处与原文矛盾。`)
      : null,
    uncited || skipped
      ? h('p', { class: 'insights-line' },
          h('strong', { text: '文稿检查：' }),
          [uncited ? `${uncited} 条参考文献没有被引用` : '', skipped ? `${skipped} 处疑似引用没能识别` : ''].filter(Boolean).join('，'),
          '。',
          h('button', {
            type: 'button', class: 'btn link small', onclick: () => {
              const panel = $('#documentPanel');
              panel.scrollIntoView({ block: 'start', behavior: 'smooth' });
              panel.focus({ preventScroll: true });
            },
          }, '查看'))
      : null,
    h('details', { class: 'support-legend', id: 'supportLegend' },
      h('summary', { text: '评级与原文支持有什么不同？' }),
      h('ul', {},
        h('li', {}, h('strong', { text: 'PASS / REVIEW / FAIL' }), '看来源：PASS 表示在本地找到了与引用相符的原文（作者、年份、题名对得上），证据片段与页码可查。它不逐句比对内容。'),
        h('li', {}, h('strong', { text: '原文支持' }), '看内容：把引用句与原文逐段比对，给出最相关的段落和页码，标出相同的词，并指出说法相反、数字不符和元数据不符之处。'),
        h('li', {}, LEVEL_ORDER.map((l) => h('span', { class: 'legend-chip' }, supportChip(l), ` ${LEGEND_WORDS[l]}`))))));
}

const LEGEND_WORDS = {
  supported: '原文有说同样事情的段落',
  partial: '只对得上一部分，或与原文有矛盾',
  unsupported: '原文里找不到这样的说法',
  no_text: 'PDF 没有文字层，无法比对',
  no_source: '本地没有这篇原文',
};

function renderDocumentPanel(coverage) {
  const panel = $('#documentPanel');
  if (!panel) return;
  const uncited = Array.isArray(coverage.uncited_references) ? coverage.uncited_references : [];
  const skipped = Array.isArray(coverage.skipped_citations) ? coverage.skipped_citations : [];
  const text = shown.text;
  panel.hidden = false;
  panel.tabIndex = -1;
  const locate = (label, find) => (text
    ? h('button', {
        type: 'button', class: 'btn link small locate', onclick: () => {
          const range = find();
          if (range) showManuscriptPlace(text, range, label);
        },
      }, '在文稿中定位')
    : null);
  if (!uncited.length && !skipped.length) {
    fill(panel,
      h('h2', { id: 'documentPanelTitle', text: '文稿检查' }),
      h('p', { class: 'hint', id: 'coverageClear', text: '参考文献中的每一条都有引用对应，也没有发现看起来像引用、却没被识别的文字。' }));
    return;
  }
  fill(panel,
    h('h2', { id: 'documentPanelTitle', text: '文稿检查' }),
    h('p', { class: 'hint', text: '审验只核对识别出的引用。这里列出参考文献中没有任何引用对应的条目，以及看起来像引用、却没有被识别的文字——它们都没有经过核对。' }),
    !text && (uncited.length || skipped.length)
      ? h('p', { class: 'hint', text: '这份文稿由程序从 PDF 或 Word 中读取，页面没有它的文字，因此不能跳到原处；请按下面的文字在文稿中查找。' })
      : null,
    h('h3', { text: `没有被引用的参考文献（${uncited.length}）` }),
    uncited.length
      ? h('ul', { class: 'coverage-list', id: 'uncitedList' }, uncited.map((r) => h('li', {},
          r.number != null ? h('span', { class: 'ref-number', text: `[${r.number}]` }) : null,
          h('span', { class: 'coverage-text', text: r.text }),
          locate('没有被引用的参考文献', () => findReference(text, r)))))
      : h('p', { class: 'hint', text: '参考文献中的每一条都有引用对应。' }),
    h('h3', { text: `没能识别的疑似引用（${skipped.length}）` }),
    skipped.length
      ? h('ul', { class: 'coverage-list', id: 'skippedList' }, skipped.map((s) => h('li', {},
          h('code', { class: 'coverage-text', text: s.text }),
          h('span', { class: 'hint', text: s.reason || '' }),
          locate('没能识别的疑似引用', () => codePointRange(text, Number(s.offset) || 0, Array.from(String(s.text || '')).length)))))
      : h('p', { class: 'hint', text: '没有发现格式特殊、未被识别的引用。' }),
  );
}

// Where a reference entry sits in the manuscript: its text, else its start, else its number.
function findReference(text, reference) {
  const body = String(reference.text || '').trim();
  for (const probe of [body, body.slice(0, 60), body.slice(0, 30)]) {
    if (probe.length < 8 && probe !== body) continue;
    const found = findInText(text, probe, 0, true);
    if (found) return probe === body ? found : [found[0], Math.min(text.length, found[0] + body.length)];
  }
  if (reference.number != null) return findInText(text, `[${reference.number}]`, 0, true);
  return null;
}
