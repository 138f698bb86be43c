// The interface in headless Chromium against the running program. Started by run.sh, which
// passes the program's address (CK_URL), a folder for screenshots (CK_SHOTS) and a scratch
// folder for fixtures (CK_WORK).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { makeDocx, makePdf } from './fixtures.mjs';
import { installMocks, probe } from './evidence_mocks.mjs';

const URL = process.env.CK_URL;
const SHOTS = process.env.CK_SHOTS;
const WORK = process.env.CK_WORK;
const AUDIT_TIMEOUT = 120_000;

let browser;
let page;
const pageErrors = [];
// Which evidence routes the program serves (the rest are stood in for by evidence_mocks.mjs),
// and what the stand-ins recorded.
let routes = {};
let mocks = null;

const shot = (name) => page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: false });
const text = (selector) => page.locator(selector).innerText();

// The grades of the listed citations, in order.
const grades = () => page.locator('#citationList > .citation').evaluateAll((items) => items.map((i) => i.dataset.grade));

async function waitForNewReport(previousId) {
  await page.waitForFunction(
    (prev) => {
      const meta = document.querySelector('.report .meta');
      const failed = document.querySelector('#progressPanel[data-state="error"]:not([hidden])');
      return failed || (meta && !meta.textContent.includes(prev ?? '\u0000'));
    },
    previousId,
    { timeout: AUDIT_TIMEOUT });
  const failure = await page.locator('#progressPanel[data-state="error"]:not([hidden])').count();
  assert.equal(failure, 0, `the audit failed: ${failure ? await text('#progressPanel') : ''}`);
}

// Report ids are stamped to the second, so two audits in one second share one: take the shown
// report's header away, and a new report is one whose header is back.
const reportId = async () =>
  page.evaluate(() => {
    const meta = document.querySelector('.report .meta');
    if (!meta) return null;
    meta.remove();
    return '\u0001removed';
  });

async function auditPastedText(paper) {
  const previous = await reportId();
  await page.click('#tabPaste');
  await page.fill('#paperText', paper);
  await page.click('#analyzeTextBtn');
  await waitForNewReport(previous);
}

const statValue = async (id) => Number(await text(`#${id}`));

// Chooses a format in the report's export menu; resolves with the download it starts.
async function exportAs(format) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    (async () => {
      await page.click('#exportMenuBtn');
      await page.click(`#exportMenuList [data-format="${format}"]`);
    })(),
  ]);
  return download;
}

before(async () => {
  assert.ok(URL, 'CK_URL is set by run.sh');
  mkdirSync(SHOTS, { recursive: true });
  // A fresh profile for every run: nothing a previous run stored reaches this one.
  browser = await chromium.launchPersistentContext(join(WORK, 'chromium-profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
  });
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => pageErrors.push(e.message));
  // Playwright turns file chooser interception on only when a test first waits for a chooser,
  // and asynchronously: a chooser the page opens before that is lost, and blocks the next one.
  page.on('filechooser', () => {});
  await page.goto(URL);
  routes = await probe(page);
  console.log(`evidence routes served by the program: ${JSON.stringify(routes)}`);
  mocks = await installMocks(page, routes, { url: URL, appDir: join(WORK, 'app'), scratch: WORK });
  await page.reload();
  await page.waitForFunction(() => /\d/.test(document.querySelector('#chipLibrary').textContent));
  // These groups audit pasted text against the demo library's papers; the setting that keeps
  // the demo library out of a user's manuscript has its own tests below.
  await page.check('#includeDemoLibrary');
});

after(async () => {
  await browser?.close();
});

describe('the interface', () => {
  it('opens on an empty state with the library counted and nothing failing', async () => {
    assert.equal(await page.locator('#dropZone').count(), 1);
    assert.equal(await statValue('statDemo'), 7);
    assert.match(await text('#emptyState'), /还没有审验报告/);
    await shot('01-start');
  });

  it('runs the built-in demo and shows the expected grades with evidence', async () => {
    await page.click('#runDemoBtn');
    // A fast machine can finish the demo before the progress panel is seen: either will do.
    await Promise.race([
      page.waitForSelector('#progressPanel:not([hidden])').catch(() => {}),
      waitForNewReport(null),
    ]);
    await shot('02-demo-progress');
    await waitForNewReport(null);
    assert.deepEqual(await grades(), ['green', 'green', 'green', 'yellow', 'green', 'yellow', 'red', 'green']);
    assert.deepEqual(
      await page.locator('.tile .tile-count').allInnerTexts(), ['5', '2', '1', '8'], 'PASS, REVIEW, FAIL, total');
    assert.match(await text('#verdictLine'), /5 条可采信 \/ PASS · 2 条需复核 \/ REVIEW · 1 条高风险 \/ FAIL · 8 条总引用/);
    assert.match(await text('.ai-banner'), /演示样张/);
    await shot('03-demo-report');

    // Every matched PDF shows its snippet with the cited author highlighted and its page.
    await page.click('#toggleAllBtn');
    for (const n of [1, 2, 3, 4, 5, 7, 8]) {
      const item = page.locator(`#citation-${n}`);
      assert.match(await item.locator('.evidence-facts .file').innerText(), /\.pdf$/, `citation ${n} names its PDF`);
      assert.match(await item.locator('.evidence-facts .page').innerText(), /^第 \d+ 页$/, `citation ${n} has a page`);
      assert.ok((await item.locator('.snippet mark').count()) > 0, `citation ${n} highlights author or year`);
    }
    const scan = page.locator('#citation-6 .scan img');
    assert.equal(await scan.count(), 1, 'the Paxley citation shows its page scan');
    assert.ok(await scan.evaluate(async (img) => { await img.decode(); return img.naturalWidth; }) > 0, 'the scan image loads');
    assert.match(await page.locator('#citation-7 .fix').innerText(), /Sato-Demo \(2021\) suggests/);
    await page.locator('#citation-4').scrollIntoViewIfNeeded();
    await shot('04-demo-citation-expanded');
  });

  it('filters by grade and searches by author or key', async () => {
    const visible = () => page.locator('#citationList > .citation:not([hidden])').evaluateAll((items) => items.map((i) => i.id));
    await page.click('.filter[data-filter="red"]');
    assert.deepEqual(await visible(), ['citation-7']);
    await page.click('.filter[data-filter="yellow"]');
    assert.deepEqual(await visible(), ['citation-4', 'citation-6']);
    await page.click('.filter[data-filter="all"]');
    await page.fill('#citationSearch', 'paxley');
    assert.deepEqual(await visible(), ['citation-6']);
    await page.fill('#citationSearch', 'keene2024');
    assert.deepEqual(await visible(), ['citation-2']);
    await page.fill('#citationSearch', 'nobody-cites-this');
    assert.deepEqual(await visible(), []);
    assert.equal(await page.locator('#noMatches').isVisible(), true);
    await page.fill('#citationSearch', '');
    assert.equal((await visible()).length, 8);
  });

  it('exports the report as JSON and offers a print view', async () => {
    const download = await exportAs('json');
    const saved = join(WORK, download.suggestedFilename());
    await download.saveAs(saved);
    const report = JSON.parse(readFileSync(saved, 'utf8'));
    assert.match(download.suggestedFilename(), /^CR-\d{14}\.json$/);
    assert.deepEqual([report.summary.green, report.summary.yellow, report.summary.red], [5, 2, 1]);
    assert.equal(Object.keys(report).at(-1), 'insights', 'the evidence engine\'s findings come last');

    await page.click('#printViewBtn');
    assert.equal(await page.evaluate(() => document.body.classList.contains('print-mode')), true);
    assert.equal(await page.locator('.cite-body:visible').count(), 8, 'every citation is expanded');
    assert.equal(await page.locator('.sidebar').isVisible(), false);
    await shot('05-print-view');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.sidebar').isVisible(), true);
  });

  it('exports a table, Markdown or HTML from the export menu', async () => {
    await page.click('#exportMenuBtn');
    assert.equal(await page.locator('#exportMenuBtn').getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await page.locator('#exportMenuList [role="menuitem"] .export-label').allInnerTexts(),
      ['JSON', 'CSV', 'Markdown', 'HTML']);
    await shot('05b-export-menu');
    // The keys move through the menu; Escape closes it and gives the focus back.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.format), 'csv');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#exportMenuList').isVisible(), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'exportMenuBtn');

    const csv = await exportAs('csv');
    assert.match(csv.suggestedFilename(), /^CR-\d{14}\.csv$/);
    const bytes = readFileSync(await csv.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'a byte-order mark for spreadsheet programs');
    const rows = bytes.subarray(3).toString('utf8').split('\r\n');
    assert.equal(rows[0], '序号,引用处,引用,引用句,等级,核验说明,匹配文件,页码,支持程度,最佳原文段落,冲突');
    assert.match(rows[1], /^1,首次引用,vale2026,/);
    assert.match(await text('#exportMessage'), /已导出 CR-\d{14}\.csv/);

    for (const [format, start] of [['md', '# 审验报告：'], ['html', '<!DOCTYPE html>']]) {
      const file = await exportAs(format);
      assert.equal(file.suggestedFilename().split('.').at(-1), format);
      assert.ok(readFileSync(await file.path(), 'utf8').startsWith(start), `${format} file`);
    }
  });

  it('opens a citation from the keyboard', async () => {
    const head = page.locator('#citation-3 .cite-head');
    await page.click('#toggleAllBtn'); // collapse all again
    if ((await head.getAttribute('aria-expanded')) === 'true') await page.click('#toggleAllBtn');
    await head.focus();
    await page.keyboard.press('Enter');
    assert.equal(await head.getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('Space');
    assert.equal(await head.getAttribute('aria-expanded'), 'false');
  });

  it('audits pasted text: a cited work in the demo library passes, an unknown one fails', async () => {
    await auditPastedText([
      'Reading and review',
      '',
      'Quill (2022) reports that reviewers who see the cited page settle disputes faster. A later survey disagreed (Nobody, 2019).',
      '',
      'References',
      'Nobody, A. (2019). An uncited survey. Nowhere Journal, 1(1), 1-2.',
      'Quill, S. (2022). Seeing the cited page. Peer Review Letters, 15(2), 201-214.',
    ].join('\n'));
    assert.deepEqual(await grades(), ['green', 'red']);
    assert.match(await text('#verdictLine'), /1 条可采信 \/ PASS · 0 条需复核 \/ REVIEW · 1 条高风险 \/ FAIL · 2 条总引用/);
    assert.match(await text('.ai-banner'), /未启用/);
    await page.click('#citation-2 .cite-head');
    assert.match(await page.locator('#citation-2 .fix').innerText(), /可将该文献 PDF 添加到自定义 PDF 库后重新分析/);
    await shot('06-pasted-text-report');
  });

  it('shows a refused text as the service words it', async () => {
    await page.fill('#paperText', 'A paragraph without any citation at all.');
    await page.click('#analyzeTextBtn');
    await page.waitForSelector('#inputMessage:not([hidden])');
    assert.match(await text('#inputMessage'), /未在文本中检测到引用/);
  });

  it('uploads a PDF and a DOCX manuscript', async () => {
    const pdf = makePdf(join(WORK, 'manuscript.pdf'), [[
      'Snippets in practice',
      '',
      'Linden (2025) recommends keeping each evidence snippet with its page number.',
      'An older handbook claims the opposite (Zed, 2011).',
      '',
      'References',
      'Linden, A. (2025). Snippets with page numbers make citation checks repeatable. Review Practice Quarterly, 3(4), 77-90.',
      'Zed, Q. (2011). A handbook nobody can find. Lost Press.',
    ]]);
    await page.click('#tabFile');
    let previous = await reportId();
    await page.setInputFiles('#paperFile', pdf);
    await waitForNewReport(previous);
    assert.match(await text('#reportHeading'), /manuscript/);
    assert.deepEqual(await grades(), ['green', 'red']);
    await shot('07-pdf-upload-report');

    const docx = makeDocx(join(WORK, '论文 草稿.docx'), [
      'Feedback habits',
      'Mercer (2018) observed that students given source-level feedback cite pages more often, which matches classroom reports (Keene et al., 2024).',
      'References',
      'Keene, R., Ortiz, L., & Hale, P. (2024). Evidence beside the sentence. Teaching Research Writing, 12(1), 5-19.',
      'Mercer, T. (2018). Source-level feedback and page citation habits. Writing Across Disciplines, 9(3), 112-124.',
    ]);
    previous = await reportId();
    await page.setInputFiles('#paperFile', docx);
    await waitForNewReport(previous);
    assert.match(await text('#reportHeading'), /论文 草稿/);
    assert.deepEqual(await grades(), ['green', 'green']);
  });

  it('adds a PDF to the library, finds it in the next audit, and resets the library', async () => {
    const before = {
      custom: await statValue('statCustom'), total: await statValue('statTotal'), manual: await statValue('statManual'),
    };
    const evidence = makePdf(join(WORK, 'orwin2017_reading_speed.pdf'), [
      ['Reading speed and source checking', 'Hal Orwin', 'Abstract: readers slow down when they check sources.'],
      ['Orwin (2017) measured how long readers need to verify a quoted passage.'],
    ]);
    await page.setInputFiles('#libraryFiles', evidence);
    await page.waitForFunction((n) => Number(document.querySelector('#statCustom').textContent) === n + 1, before.custom, { timeout: AUDIT_TIMEOUT });
    assert.equal(await statValue('statTotal'), before.total + 1);
    assert.equal(await statValue('statManual'), before.manual + 1);
    assert.match(await text('#libraryMessage'), /新增 1 篇/);
    await page.locator('#libraryPanel').scrollIntoViewIfNeeded();
    await shot('08-library-added');

    await auditPastedText([
      'Orwin (2017) found that checking a quoted passage takes readers about a minute.',
      '',
      'References',
      'Orwin, H. (2017). Reading speed and source checking. Journal of Reading, 4(2), 10-20.',
    ].join('\n'));
    assert.deepEqual(await grades(), ['green']);
    assert.match(await page.locator('#citation-1 .cite-evidence').innerText(), /自定义 PDF 库/);

    await page.click('#resetLibraryBtn');
    await page.waitForSelector('#confirmDialog[open]');
    await shot('09-reset-confirmation');
    await page.click('#confirmOk');
    await page.waitForFunction(() => document.querySelector('#statCustom').textContent === '0');
    assert.equal(await statValue('statTotal'), before.total);
    assert.match(await text('#libraryMessage'), /已清空/);
  });

  it('AI settings without a key say so, and the audit reports that no model was called', async () => {
    await page.check('#aiEnabled');
    assert.match(await text('#aiMessage'), /还没有填写 API Key/);
    await page.click('#aiModelsBtn');
    await page.waitForFunction(() => document.querySelector('#aiMessage').textContent.includes('请填写 API Key 后再获取模型'));
    await page.locator('#aiPanel').scrollIntoViewIfNeeded();
    await shot('10-ai-settings-without-key');
    assert.equal(await page.evaluate(() => JSON.stringify(localStorage).includes('api_key')), false);

    await auditPastedText([
      'Quill (2022) reports that reviewers settle disputes faster with the page in view.',
      '',
      'References',
      'Quill, S. (2022). Seeing the cited page. Peer Review Letters, 15(2), 201-214.',
    ].join('\n'));
    assert.match(await text('#aiReportMessage'), /AI 语义复核已开启，但未收到 API Key；本次未调用外部模型。/);
    await page.uncheck('#aiEnabled');
  });

  it('fits a narrow window', async () => {
    await page.setViewportSize({ width: 420, height: 860 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `no sideways scrolling (overflow ${overflow}px)`);
    await page.locator('.report').scrollIntoViewIfNeeded();
    await shot('11-narrow-report');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

});

// ---- helpers for the groups below ----

const QUILL_PAPER = [
  'Quill (2022) reports that reviewers who see the cited page settle disputes faster.',
  '',
  'References',
  'Quill, S. (2022). Seeing the cited page. Peer Review Letters, 15(2), 201-214.',
].join('\n');

async function chooseManuscript(path) {
  await page.click('#tabFile');
  const previous = await reportId();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#chooseFileBtn')]);
  await chooser.setFiles(path);
  await waitForNewReport(previous);
}

// The one-line previews of the listed citations, in order.
const previews = () => page.locator('#citationList .cite-excerpt').allInnerTexts();

const visibleIds = () => page.locator('#citationList > .citation:not([hidden])').evaluateAll((items) => items.map((i) => i.id));

const expandedIds = () =>
  page.locator('#citationList > .citation').evaluateAll((items) =>
    items.filter((i) => i.querySelector('.cite-head').getAttribute('aria-expanded') === 'true').map((i) => i.id));

async function runDemo() {
  const previous = await reportId();
  await page.click('#runDemoBtn');
  await waitForNewReport(previous);
}

async function resetLibrary() {
  await page.click('#resetLibraryBtn');
  await page.waitForSelector('#confirmDialog[open]');
  await page.click('#confirmOk');
  await page.waitForFunction(() => document.querySelector('#statManual').textContent === '0' &&
    /已清空/.test(document.querySelector('#libraryMessage').textContent), null, { timeout: AUDIT_TIMEOUT });
}

// A loopback port nothing listens on.
function closedPort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Relative luminance and contrast ratio of CSS rgb() colours.
function luminance(rgb) {
  const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

describe('submitting a manuscript', () => {
  it('the chooser offers and submits every type the drop zone names, each report naming its file', async () => {
    const accept = (await page.getAttribute('#paperFile', 'accept')).split(',');
    for (const ext of ['.pdf', '.docx', '.txt', '.md', '.json']) assert.ok(accept.includes(ext), `the chooser accepts ${ext}`);
    assert.match(await text('#dropHint'), /\.txt · \.md · \.json/);

    const md = join(WORK, 'notes.md');
    writeFileSync(md, `# Notes\n\n${QUILL_PAPER}\n`);
    await chooseManuscript(md);
    assert.deepEqual(await grades(), ['green']);
    assert.match(await text('#reportHeading'), /用户上传文本（本地 PDF 匹配演示）/, 'the report keeps its own title');
    assert.equal(await text('#reportOrigin'), 'notes.md');

    const json = join(WORK, 'points.json');
    writeFileSync(json, JSON.stringify({
      document_title: '引用点清单',
      reference_points: [{
        id: 1,
        ai_output_text: 'Quill (2022) reports that reviewers who see the cited page settle disputes faster.',
        citation_keys: ['quill2022'],
        source_author: 'Quill',
        source_year: '2022',
        reference_entry: 'Quill, S. (2022). Seeing the cited page. Peer Review Letters, 15(2), 201-214.',
      }],
    }));
    await chooseManuscript(json);
    assert.deepEqual(await grades(), ['green']);
    assert.equal(await text('#reportOrigin'), 'points.json');
  });

  it('pasted text is named as such, and the progress note goes once the report is there', async () => {
    await auditPastedText(QUILL_PAPER);
    assert.match(await text('#reportHeading'), /用户上传文本（本地 PDF 匹配演示）/);
    assert.equal(await text('#reportOrigin'), '粘贴文本');
    assert.equal(await page.locator('#inputMessage').isVisible(), false, 'no "正在匹配本地证据…" under a finished report');
  });

  it('refuses a PDF over 80 MB before reading or sending it', async () => {
    const big = join(WORK, 'huge scan.pdf');
    writeFileSync(big, '%PDF-1.4\n');
    truncateSync(big, 85 * 1024 * 1024);
    const posted = [];
    const onRequest = (request) => { if (request.url().includes('/api/analyze-pdf')) posted.push(request.url()); };
    page.on('request', onRequest);
    try {
      await page.click('#tabFile');
      await page.setInputFiles('#paperFile', big);
      await page.waitForFunction(() => /PDF 超过 80MB，演示版请使用较小文件/.test(document.querySelector('#inputMessage').textContent),
        null, { timeout: 20_000 });
      assert.match(await text('#inputMessage'), /huge scan\.pdf/);
      assert.deepEqual(posted, [], 'nothing was uploaded');
    } finally {
      page.off('request', onRequest);
      rmSync(big, { force: true });
    }
  });
});

describe('the citation list', () => {
  it('previews the sentence that holds each numbered citation and marks [n] in the passage', async () => {
    await auditPastedText([
      'Source checking has a long history [1]. Conference classes now teach it to first-year students [2]. Some journals check every reference before review [3].',
      '',
      'References',
      '[1] Robertson, A. (2006). A history of source checking. Journal of Editing, 2(1), 1-9.',
      '[2] Lee, B. (2019). Teaching citation habits. Classroom Letters, 4(2), 20-30.',
      '[3] Quill, S. (2022). Seeing the cited page. Peer Review Letters, 15(2), 201-214.',
    ].join('\n'));
    assert.deepEqual(await previews(), [
      'Source checking has a long history [1].',
      'Conference classes now teach it to first-year students [2].',
      'Some journals check every reference before review [3].',
    ]);
    await page.click('#citation-2 .cite-head');
    assert.deepEqual(await page.locator('#citation-2 .passage mark').allInnerTexts(), ['[2]']);
    await page.click('#citation-2 .cite-head');

    await page.fill('#citationSearch', 'first-year');
    assert.deepEqual(await visibleIds(), ['citation-2'], 'the search looks inside the citing sentence');
    await page.fill('#citationSearch', '');
  });

  it('splits Chinese sentences at 。！？ without a following space', async () => {
    const txt = join(WORK, '综述.txt');
    writeFileSync(txt, [
      '引用核查由来已久[1]。会议课程已经开始教授这一方法[2]！有些期刊在送审前核对每一条参考文献[3]？',
      '',
      '参考文献',
      '[1] Robertson, A. (2006). A history of source checking. Journal of Editing, 2(1), 1-9.',
      '[2] Lee, B. (2019). Teaching citation habits. Classroom Letters, 4(2), 20-30.',
      '[3] Quill, S. (2022). Seeing the cited page. Peer Review Letters, 15(2), 201-214.',
    ].join('\n'));
    await chooseManuscript(txt);
    assert.equal(await text('#reportOrigin'), '综述.txt');
    assert.deepEqual(await previews(), ['引用核查由来已久[1]。', '会议课程已经开始教授这一方法[2]！', '有些期刊在送审前核对每一条参考文献[3]？']);
    await page.fill('#citationSearch', '会议课程');
    assert.deepEqual(await visibleIds(), ['citation-2']);
    await page.fill('#citationSearch', '');
  });

  it('shows the report title and the first citation row together after an audit, wide and narrow', async () => {
    const inView = () => page.evaluate(() => {
      const title = document.querySelector('#reportHeading').getBoundingClientRect();
      const row = document.querySelector('#citation-1 .cite-head').getBoundingClientRect();
      return { titleTop: Math.round(title.top), rowBottom: Math.round(row.bottom), height: window.innerHeight };
    });
    for (const [width, height] of [[1440, 900], [900, 700]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => window.scrollTo(0, 0));
      await runDemo();
      // The report scrolls into place smoothly.
      await page.waitForFunction(() => {
        const title = document.querySelector('#reportHeading').getBoundingClientRect();
        const row = document.querySelector('#citation-1 .cite-head').getBoundingClientRect();
        return title.top >= 0 && row.bottom <= window.innerHeight;
      }, null, { timeout: 5000 }).catch(() => {});
      const box = await inView();
      assert.ok(box.titleTop >= 0 && box.rowBottom <= box.height, `title and first row in view at ${width}×${height}: ${JSON.stringify(box)}`);
      await shot(`12-report-first-row-${width}`);
    }
  });

  it('at 900 px the toolbar keeps to one row and never covers the citation just opened', async () => {
    await page.setViewportSize({ width: 900, height: 700 });
    // Support levels arriving later would move the rows between the scroll and the click.
    await waitForInsights();
    const toolbar = page.locator('.toolbar');
    const bar = await toolbar.boundingBox();
    assert.ok(bar.height <= 60, `one toolbar row (${bar.height}px)`);
    // Scroll citation 3 until its head is partly under the sticky toolbar, then click what shows.
    await page.locator('#citation-3').evaluate((item) => {
      const stuck = document.querySelector('.toolbar').getBoundingClientRect().height;
      window.scrollBy(0, item.getBoundingClientRect().top - stuck + 20);
    });
    const under = await toolbar.boundingBox();
    const head = await page.locator('#citation-3 .cite-head').boundingBox();
    assert.ok(head.y < under.y + under.height, 'the head starts under the toolbar');
    await page.mouse.click(head.x + head.width / 2, under.y + under.height + 8);
    assert.equal(await page.getAttribute('#citation-3 .cite-head', 'aria-expanded'), 'true');
    const after = await toolbar.boundingBox();
    const opened = await page.locator('#citation-3 .cite-head').boundingBox();
    assert.ok(opened.y >= after.y + after.height, `the opened head is clear of the toolbar (${opened.y} < ${after.y + after.height})`);
    await shot('13-narrow-citation-opened');
    await page.click('#citation-3 .cite-head');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it('the print view gives back the citations as they were, and the button says what it does', async () => {
    await page.click('#citation-2 .cite-head');
    assert.deepEqual(await expandedIds(), ['citation-2']);
    await page.click('#printViewBtn');
    assert.equal((await expandedIds()).length, 8);
    await page.keyboard.press('Escape');
    assert.deepEqual(await expandedIds(), ['citation-2']);
    assert.equal(await text('#toggleAllBtn'), '全部展开');

    await page.click('#printViewBtn');
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    assert.equal(await page.evaluate(() => document.body.classList.contains('print-mode')), false, 'printing ends the print view');
    assert.deepEqual(await expandedIds(), ['citation-2']);

    await page.click('#toggleAllBtn');
    assert.equal(await text('#toggleAllBtn'), '全部收起');
    await page.click('#printViewBtn');
    await page.keyboard.press('Escape');
    assert.equal(await text('#toggleAllBtn'), '全部收起');
    await page.click('#toggleAllBtn');
    assert.deepEqual(await expandedIds(), []);
  });

  it('prints the eight demo citations on few A4 pages', async () => {
    await page.click('#printViewBtn');
    const path = join(WORK, 'demo-report.pdf');
    await page.pdf({ path, format: 'A4', printBackground: true });
    await page.keyboard.press('Escape');
    const count = spawnSync('mutool', ['show', path, 'trailer/Root/Pages/Count'], { encoding: 'utf8' });
    const pages = Number(count.stdout.trim());
    assert.ok(pages >= 2 && pages <= 10, `8 citations on ${pages} pages`);
    const first = spawnSync('mutool', ['draw', '-F', 'txt', '-o', '-', path, '1'], { encoding: 'utf8' }).stdout;
    assert.match(first, /Vale 2026[\s\S]*查看前后/, 'page 1 goes on from the summary into the first citation');
  });
});

describe('status lines and counts', () => {
  it('the library counts follow the last audit, even after a change the panel did not make', async () => {
    // A PDF added through the API directly, as another window of the program would.
    const pdf = makePdf(join(WORK, 'ashby2015_margins.pdf'), [['Margins of error', 'Ashby (2015) measured margins.']]);
    const data = readFileSync(pdf).toString('base64');
    await page.evaluate(async (base64) => {
      const post = await fetch('/api/library/add', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ files: [{ name: 'ashby2015_margins.pdf', data_base64: base64 }] }),
      });
      const { job_id: jobId } = await post.json();
      for (;;) {
        const status = await (await fetch(`/api/analyze-status/${jobId}`)).json();
        if (status.status === 'done' || status.status === 'error') return;
        await new Promise((r) => setTimeout(r, 200));
      }
    }, data);
    await auditPastedText(QUILL_PAPER);
    const pool = await text('.pool');
    const custom = Number(pool.match(/自定义库 (\d+) 篇/)[1]);
    const demo = Number(pool.match(/合成演示 (\d+) 篇/)[1]);
    assert.ok(custom >= 1);
    await page.waitForFunction((n) => Number(document.querySelector('#statCustom').textContent) === n, custom, { timeout: 5000 });
    assert.equal(await text('#chipLibrary'), `证据池 ${demo + custom} 篇`);
    await resetLibrary();
  });

  it('during the AI review the progress line counts reviews without naming the last matched citation', async () => {
    const lines = await page.evaluate(async () => {
      const { JobProgress } = await import('/js/progress.js');
      const box = document.createElement('div');
      document.body.append(box);
      const view = new JobProgress(box);
      const status = { status: 'running', current_citation: 'robertson2006', current_index: 3, total_count: 8, progress_pct: 50, document_title: '稿' };
      view.render({ ...status, stage: 'matching', progress: '匹配文献 PDF... 3/8' });
      const matching = box.innerText;
      view.render({ ...status, stage: 'ai_review', progress: '正在调用 AI 语义复核 3/8...', progress_pct: 92 });
      const reviewing = box.innerText;
      box.remove();
      return { matching, reviewing };
    });
    assert.match(lines.matching, /当前：robertson2006（第 3\/8 条）/);
    assert.doesNotMatch(lines.reviewing, /robertson2006/);
    assert.match(lines.reviewing, /正在调用 AI 语义复核 3\/8/);
  });

  it('AI failures say in Chinese what happened and what to do, with the raw detail folded', async () => {
    const cases = await page.evaluate(async () => {
      const { explainAiError } = await import('/js/ai_settings.js');
      return [
        'AI 语义复核失败：Operation timed out after 45001 milliseconds with 0 bytes received',
        'AI 语义复核失败：HTTP 401',
        '模型列表读取失败：Could not resolve host: api.example.invalid',
        'AI 语义复核失败：Something odd happened inside the client',
        '请填写 API Key 后再获取模型',
        '无法识别的接口地址：ftp://example.com/v1（需以 http:// 或 https:// 开头）',
      ].map(explainAiError);
    });
    const expected = [
      [/超时.*稍后重试/, true],
      [/拒绝了这个 API Key.*检查 Key/, true],
      [/找不到 AI 服务的地址.*检查接口地址/, true],
      [/AI 服务调用失败。请检查/, true],
      [/^请填写 API Key 后再获取模型$/, false],
      [/^无法识别的接口地址：ftp:/, false],
    ];
    cases.forEach((c, i) => {
      assert.match(c.text, expected[i][0]);
      assert.doesNotMatch(c.text, /[A-Za-z]{3,} [A-Za-z]{3,} [A-Za-z]{3,}/, 'no English sentence in the message');
      assert.equal(Boolean(c.detail), expected[i][1]);
    });

    const port = await closedPort();
    await page.check('#aiEnabled');
    await page.selectOption('#aiProvider', 'custom');
    await page.fill('#aiEndpoint', `http://127.0.0.1:${port}/v1/chat/completions`);
    await page.fill('#aiKey', 'sk-test-only');
    try {
      await page.click('#aiModelsBtn');
      await page.waitForSelector('#aiMessage details', { timeout: 30_000 });
      assert.match(await page.locator('#aiMessage').evaluate((el) => el.firstChild.textContent), /连接不上 AI 服务.*检查接口地址/);
      assert.match(await page.locator('#aiMessage details code').textContent(), /connect/i);

      await auditPastedText(QUILL_PAPER);
      const message = page.locator('#aiReportMessage');
      assert.match(await message.evaluate((el) => el.firstChild.textContent), /连接不上 AI 服务.*本次评级只依据本地证据/);
      assert.equal(await message.locator('details').evaluate((d) => d.open), false, 'the raw detail is folded');
      assert.match(await message.locator('details code').textContent(), /connect/i);
      await page.locator('.ai-banner').scrollIntoViewIfNeeded();
      await shot('14-ai-failure-explained');
    } finally {
      await page.fill('#aiKey', '');
      await page.selectOption('#aiProvider', 'deepseek');
      await page.uncheck('#aiEnabled');
    }
  });

  it('exporting says what was saved, in a browser and in the desktop window', async () => {
    const download = await exportAs('json');
    const name = download.suggestedFilename();
    assert.match(await text('#exportMessage'), new RegExp(`已导出 ${name.replace('.', '\\.')}：浏览器会把它存入下载文件夹`));

    // The window marks the page and answers after its save dialog.
    await page.evaluate(() => { window.__corvaneShell = 'gtk'; });
    try {
      await exportAs('csv');
      assert.match(await text('#exportMessage'), /正在导出 CR-\d{14}\.csv：请在弹出的窗口中选择保存位置/);
      await page.evaluate((n) => window.__corvaneDownloadResult({ status: 'saved', name: n, path: `/home/研究者/文档/${n}` }), name);
      assert.equal(await text('#exportMessage'), `已保存 ${name}：/home/研究者/文档/${name}`);
      await page.evaluate((n) => window.__corvaneDownloadResult({ status: 'cancelled', name: n }), name);
      assert.match(await text('#exportMessage'), /没有保存.*已取消/);
      await page.evaluate((n) => window.__corvaneDownloadResult({ status: 'failed', name: n, error: 'Permission denied' }), name);
      assert.match(await page.locator('#exportMessage').evaluate((el) => el.firstChild.textContent), /保存失败。请换一个文件夹/);
    } finally {
      await page.evaluate(() => { delete window.__corvaneShell; });
    }
  });
});

describe('keyboard and colour', () => {
  it('Tab skips the hidden file inputs and reaches the buttons that open them', async () => {
    // A fresh page: a file chooser an earlier test opened and left pending blocks the next one.
    await page.reload();
    await page.waitForSelector('#showDemoTextBtn');
    await page.focus('#showDemoTextBtn');
    const stops = [];
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(await page.evaluate(() => {
        const el = document.activeElement;
        return `${el.tagName.toLowerCase()}${el.type === 'file' ? '[file]' : ''}#${el.id}`;
      }));
    }
    assert.deepEqual(stops.filter((s) => s.includes('[file]')), [], `Tab stops: ${stops.join(' ')}`);
    assert.deepEqual(stops.slice(0, 3), ['button#addPdfBtn', 'button#addFolderBtn', 'button#resetLibraryBtn']);
    // A library job still running from an earlier test keeps the buttons disabled.
    await page.waitForFunction(() => !document.querySelector('#addPdfBtn').disabled, null, { timeout: AUDIT_TIMEOUT });
    await page.focus('#addPdfBtn');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Enter')]);
    assert.equal(chooser.isMultiple(), true);
    await chooser.setFiles([]);
  });

  it('follows a dark system theme in the same palette, every grade readable', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    try {
      // The drop zone eases its colour in; read colours once it has settled.
      await page.waitForFunction(() =>
        getComputedStyle(document.querySelector('#dropZone')).backgroundColor === getComputedStyle(document.body).backgroundColor);
      const colours = await page.evaluate(() => {
        const css = (el, p) => getComputedStyle(el)[p];
        const pick = (selector) => [...document.querySelectorAll(selector)].filter((el) => el.getClientRects().length).slice(0, 4);
        const pairs = [];
        for (const el of pick('.badge, .tile, .filter, .hint, .cite-excerpt, .btn, .chip')) {
          let bg = el;
          while (bg && /rgba\(0, 0, 0, 0\)|transparent/.test(css(bg, 'backgroundColor'))) bg = bg.parentElement;
          pairs.push({ what: el.className, fg: css(el, 'color'), bg: css(bg || document.body, 'backgroundColor') });
        }
        return { body: css(document.body, 'backgroundColor'), ink: css(document.body, 'color'), pairs };
      });
      assert.ok(luminance(colours.body) < 0.05, `dark paper (${colours.body})`);
      assert.ok(luminance(colours.ink) > 0.6, `light ink (${colours.ink})`);
      for (const { what, fg, bg } of colours.pairs) {
        assert.ok(contrast(fg, bg) >= 4.5, `${what}: ${fg} on ${bg} has contrast ${contrast(fg, bg).toFixed(2)}`);
      }
      await page.evaluate(() => window.scrollTo(0, 0));
      await shot('15-dark-theme');
    } finally {
      await page.emulateMedia({ colorScheme: 'light' });
    }
  });
});

describe('the evidence library', () => {
  it('adding PDFs in several batches fills one bar that never goes back', async () => {
    const paths = [];
    for (let i = 1; i <= 51; i += 1) {
      paths.push(makePdf(join(WORK, `batch-${String(i).padStart(3, '0')}.pdf`), [[`Batch paper ${i}`, `Author${i} (2001) wrote paper number ${i}.`]]));
    }
    await page.evaluate(() => {
      window.__bars = [];
      const box = document.querySelector('#libraryProgress');
      new MutationObserver(() => {
        const bar = box.querySelector('.bar');
        if (bar) window.__bars.push(Number(bar.getAttribute('aria-valuenow')));
      }).observe(box, { childList: true, subtree: true });
    });
    await page.setInputFiles('#libraryFiles', paths);
    await page.waitForFunction(() => /新增 51 篇/.test(document.querySelector('#libraryMessage').textContent), null, { timeout: AUDIT_TIMEOUT });
    const bars = await page.evaluate(() => window.__bars);
    assert.ok(bars.length > 2);
    bars.forEach((v, i) => { if (i) assert.ok(v >= bars[i - 1], `the bar went back from ${bars[i - 1]} to ${v}: ${bars.join(' ')}`); });
    assert.equal(bars[bars.length - 1], 100);
    assert.equal(bars.indexOf(100), bars.length - bars.filter((v) => v === 100).length, 'it reaches 100 only at the end');
    await resetLibrary();
  });

  it('explains why a citation found through the Zotero quick index is REVIEW', async () => {
    const storage = join(WORK, 'home', 'Zotero', 'storage');
    const page5 = (n) => [`Wexley page ${n}`, 'Wexley (2019) describes margins of error in citation audits.'];
    mkdirSync(join(storage, 'WEXL2019'), { recursive: true });
    mkdirSync(join(storage, 'YARR2020'), { recursive: true });
    makePdf(join(storage, 'WEXL2019', 'Wexley - 2019 - Margins of error in citation audits.pdf'), [1, 2, 3, 4, 5].map(page5));
    makePdf(join(storage, 'YARR2020', 'Yarrow - 2020 - Short notes on page checks.pdf'),
      [['Short notes on page checks', 'Yarrow (2020) lists page checks.'], ['Yarrow (2020) ends here.']]);
    try {
      await page.reload();
      await page.waitForFunction(() => !document.querySelector('#importZoteroBtn').disabled);
      assert.doesNotMatch(await text('#zoteroStatus'), /更快、更稳定/);
      assert.match(await text('#zoteroStatus'), /评为 REVIEW/);
      await page.click('#importZoteroBtn');
      await page.waitForFunction(() => /Zotero 快速索引：新增 2 篇/.test(document.querySelector('#libraryMessage').textContent), null, { timeout: AUDIT_TIMEOUT });

      await auditPastedText([
        'Wexley (2019) describes margins of error, and short checks help (Yarrow, 2020).',
        '',
        'References',
        'Wexley, R. (2019). Margins of error in citation audits. Audit Review, 3(1), 1-20.',
        'Yarrow, T. (2020). Short notes on page checks. Page Letters, 1(1), 1-2.',
      ].join('\n'));
      assert.deepEqual(await grades(), ['yellow', 'yellow'], 'the grade stands');
      await page.click('#toggleAllBtn');
      assert.equal(await page.locator('#citation-1 .passage mark').first().innerText(), 'Wexley (2019)', 'the whole citation is marked');
      const wexley = await text('#citation-1 .quick-index-note');
      assert.match(wexley, /前 5 页/);
      assert.match(wexley, /评级为 REVIEW 只因证据来自 Zotero 快速索引/);
      assert.doesNotMatch(wexley, /全文共/);
      assert.match(await text('#citation-2 .quick-index-note'), /全部 2 页/);
      await page.locator('#citation-1 .quick-index-note').scrollIntoViewIfNeeded();
      await shot('16-zotero-quick-index-explained');
    } finally {
      rmSync(join(WORK, 'home', 'Zotero'), { recursive: true, force: true });
      await resetLibrary();
    }
  });
});

// ---- the evidence engine beside the grade ----

const LEVEL_WORDS = { supported: '支持', partial: '部分支持', unsupported: '未支持', no_text: '无文本层', no_source: '无来源' };

// The insights have come (or the service said it has none) and no row is waiting for them.
const waitForInsights = () => page.waitForFunction(() => {
  const summary = document.querySelector('#insightsSummary');
  return summary && (summary.hidden || summary.dataset.state !== 'pending') && !document.querySelector('.support-pending');
}, null, { timeout: AUDIT_TIMEOUT });

// The support levels shown beside the grades, in order.
const supportLevels = () => page.locator('#citationList > .citation .support-slot .support-chip:not(.support-conflict)')
  .evaluateAll((chips) => chips.map((c) => c.dataset.level));

async function openCitation(n) {
  const head = page.locator(`#citation-${n} .cite-head`);
  if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
}

// The viewer's picture has loaded and nothing is being drawn.
const viewerSettled = () => page.waitForFunction(() => {
  const img = document.querySelector('#viewerImage');
  return !document.querySelector('#viewerStage[aria-busy]') && img && !img.hidden && img.complete && img.naturalWidth > 0;
}, null, { timeout: 30_000 });

// Audits `paper` with the stand-in insights of `make(insights, report)` answered for it,
// whatever the program serves: a fixture for findings a small test paper cannot produce.
async function auditWithInsights(run, make) {
  const { insightsFor } = await import('./evidence_mocks.mjs');
  mocks.nextInsights = (jobId, report, text) => make(insightsFor(jobId, report, text), report);
  await run();
  await waitForInsights();
}

describe('the evidence engine beside the grade', () => {
  it('an audit shows each citation\'s support level in words beside its grade, with the best passage', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    await runDemo();
    await waitForInsights();
    const levels = await supportLevels();
    assert.equal(levels.length, 8, `a level for every citation: ${levels.join(' ')}`);
    for (const level of levels) assert.ok(LEVEL_WORDS[level], `a known level: ${level}`);
    const words = await page.locator('#citationList .support-slot .support-chip:not(.support-conflict)').allInnerTexts();
    words.forEach((w, i) => assert.ok(w.endsWith(LEVEL_WORDS[levels[i]]), `the chip says its level in words: ${w}`));
    assert.equal(levels[5], 'no_text', 'the page scan has no text layer to compare with');

    const counts = (await page.locator('#supportCounts .support-count .count').allInnerTexts()).map(Number);
    assert.equal(counts.reduce((a, b) => a + b, 0), 8, 'the summary counts every citation once');
    await page.click('#supportLegend summary');
    const legend = await text('#supportLegend');
    assert.match(legend, /PASS 表示在本地找到了与引用相符的原文/);
    assert.match(legend, /原文支持.*看内容/);

    await openCitation(1);
    const section = page.locator('#citation-1 .support-section');
    assert.equal(await section.isVisible(), true);
    assert.match(await section.locator('.best-passage figcaption .page').first().innerText(), /^第 \d+ 页$/);
    assert.ok((await section.locator('.support-passage mark').count()) > 0, 'the claim\'s words are marked in the passage');
    assert.match(await section.locator('.claim').innerText(), /Vale \(2026\)/);
    await section.scrollIntoViewIfNeeded();
    await shot('20-support-beside-grade-1440');
    await page.click('#citation-1 .cite-head');
    await page.click('#supportLegend summary');
  });

  it('conflicts, metadata mismatches and library candidates read in plain words, and a candidate opens its entry', async () => {
    await auditWithInsights(runDemo, (insights) => {
      const sato = insights.points[6];
      sato.support = {
        ...sato.support, level: 'partial',
        conflicts: [{ kind: 'negation', claim: '允许', passage: '不允许' }, { kind: 'number', claim: '54%', passage: '45%' }],
      };
      insights.points[0].metadata_mismatches = [{ field: 'year', cited: '2001', found: '1999' }, { field: 'author', cited: 'Vale', found: 'M. Valey' }];
      insights.points[2] = {
        ...insights.points[2],
        support: { level: 'no_source', score: 0, passages: [], conflicts: [] },
        candidates: [{ pool: 'custom', file: 'brennick_seminars.pdf', title: 'Source checking in seminars', page: 3, reasons: ['年份不符：引用为 2016，PDF 为 2015', '首页未出现引用作者“Quill”'] }],
      };
      return insights;
    });
    assert.match(await text('#citation-7 .cite-head'), /有矛盾/);
    await openCitation(7);
    const conflicts = await page.locator('#citation-7 .support-section .conflicts li').allInnerTexts();
    assert.deepEqual(conflicts, ['说法相反：原文为“不允许”，引用句为“允许”', '数字不符：原文为“45%”，引用句为“54%”']);
    await openCitation(1);
    const mismatches = await page.locator('#citation-1 .mismatches li').allInnerTexts();
    assert.match(mismatches[0], /引用年份 2001，PDF 显示 1999/);
    assert.match(mismatches[1], /引用作者 Vale，PDF 显示 M\. Valey/);

    await openCitation(3);
    const candidate = page.locator('#citation-3 .candidate');
    assert.match(await candidate.innerText(), /Source checking in seminars[\s\S]*年份不符：引用为 2016，PDF 为 2015/);
    await page.locator('#citation-3 .support-section').scrollIntoViewIfNeeded();
    await shot('21-findings-in-words-1440');
    await candidate.locator('.fix-candidate').click();
    await page.waitForSelector('#libraryManager[open]');
    assert.match(await text('#managerContext'), /引用 #3 .*Quill[\s\S]*年份不符/);
    if (!routes.entries) {
      // The stand-in library holds the candidate: it opens for correction, the year field first.
      await page.waitForSelector('#libraryManager .entry.editing');
      assert.equal(await page.evaluate(() => document.activeElement.name), 'year');
      await page.fill('#libraryManager .entry.editing input[name="year"]', '20l6');
      await page.click('#libraryManager .save-entry');
      await page.waitForSelector('#libraryManager .entry-error:not([hidden])');
      assert.equal(await text('#libraryManager .entry-error'), '年份应为四位数字，例如 2019');
      await shot('22-manager-fix-candidate-error');
      await page.fill('#libraryManager .entry.editing input[name="year"]', '2016');
      await page.click('#libraryManager .save-entry');
      await page.waitForSelector('#libraryManager .entry:not(.editing) .entry-year');
      assert.equal(await text('#entry-a1b2c3d4e5f60718 .entry-year'), '2016');
      assert.match(await text('#managerRerun'), /重新审验当前文稿/);
      // The rerun audits the same manuscript again.
      const previous = await reportId();
      await page.click('#managerRerunBtn');
      assert.equal(await page.locator('#libraryManager[open]').count(), 0);
      await waitForNewReport(previous);
      assert.equal(await grades().then((g) => g.length), 8);
    } else {
      await page.click('#managerClose');
    }
  });

  it('the viewer opens beside the citation at the passage\'s page, turns pages and zooms', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    await waitForInsights();
    await openCitation(1);
    const button = page.locator('#citation-1 .support-section .best-passage .view-page').first();
    const passagePage = Number(await button.getAttribute('data-page'));
    assert.ok(passagePage >= 1);
    const asked = [];
    const onRequest = (r) => { if (r.url().includes('/api/evidence/page')) asked.push(new globalThis.URL(r.url()).searchParams); };
    page.on('request', onRequest);
    try {
      await button.click();
      await page.waitForSelector('#evidenceViewer:not([hidden])');
      await viewerSettled();
      assert.equal(await page.inputValue('#viewerPageInput'), String(passagePage));
      assert.equal(asked.at(-1).get('page'), String(passagePage));
      assert.equal(asked.at(-1).get('point'), '0');
      const viewer = await page.locator('#evidenceViewer').boundingBox();
      const citation = await page.locator('#citation-1').boundingBox();
      assert.ok(viewer.x >= citation.x + citation.width - 1, 'the viewer stands beside the citation');
      assert.ok(citation.width >= 600, `the citation keeps a readable width (${citation.width}px)`);
      assert.match(await text('#viewerPassages'), new RegExp(`第 ${passagePage} 页`));
      await shot('23-viewer-1440');

      // A page on: the Vale PDF has three pages.
      const forward = passagePage < 3 ? 1 : -1;
      await page.click(forward > 0 ? '#viewerNext' : '#viewerPrev');
      await page.waitForFunction((n) => document.querySelector('#viewerPageInput').value === String(n), passagePage + forward);
      await viewerSettled();
      assert.equal(asked.at(-1).get('page'), String(passagePage + forward));
      await page.keyboard.press(forward > 0 ? 'ArrowLeft' : 'ArrowRight');
      await page.waitForFunction((n) => document.querySelector('#viewerPageInput').value === String(n), passagePage);
      await viewerSettled();

      // The page first fits the viewer's width; zooming shows it larger and as sharp.
      assert.equal(await text('#viewerZoom'), '适合宽度');
      const size = () => page.locator('#viewerImage').evaluate((img) => ({ shown: img.getBoundingClientRect().width, drawn: img.naturalWidth }));
      const fitted = await size();
      await page.click('#viewerZoomIn');
      await viewerSettled();
      await page.waitForFunction((w) => document.querySelector('#viewerImage').getBoundingClientRect().width > w + 20, fitted.shown);
      const zoomed = await size();
      assert.ok(zoomed.drawn >= zoomed.shown - 1, `drawn at least as large as shown (${JSON.stringify(zoomed)})`);
      assert.match(await text('#viewerZoom'), /^\d+%$/);
      await page.click('#viewerZoomIn');
      await viewerSettled();
      assert.ok(Number(asked.at(-1).get('scale')) > 1 && Number(asked.at(-1).get('scale')) <= 3, 'the service draws at 1–3×');
      await page.click('#viewerZoomOut');
      await page.click('#viewerZoomOut');
      await viewerSettled();
      assert.equal(await text('#viewerZoom'), '适合宽度');

      const pdf = page.locator('#viewerOpenPdf');
      assert.equal(await pdf.getAttribute('target'), '_blank');
      assert.match(await pdf.getAttribute('href'), /^\/api\/evidence\/pdf\?job=[^&]+&point=0(&file=[^&]+)?$/);
      const served = await page.evaluate(async (href) => {
        const r = await fetch(href);
        return { status: r.status, type: r.headers.get('Content-Type'), head: new TextDecoder().decode((await r.arrayBuffer()).slice(0, 5)) };
      }, await pdf.getAttribute('href'));
      assert.deepEqual(served, { status: 200, type: 'application/pdf', head: '%PDF-' }, 'the link serves the whole PDF');

      // Inside the desktop window the page asks the window instead of following the link, naming
      // the job, the point and the shown file, never a path; the window's answer is shown.
      await page.evaluate(() => {
        window.__posted = [];
        window.webkit = { messageHandlers: { corvaneOpen: { postMessage: (m) => window.__posted.push(m) } } };
      });
      const pagesBefore = browser.pages().length;
      await pdf.click();
      const posted = await page.evaluate(() => window.__posted);
      const linked = new globalThis.URL(await pdf.getAttribute('href'), URL).searchParams;
      assert.deepEqual(posted, [{ job: linked.get('job'), point: 0, ...(linked.get('file') ? { file: linked.get('file') } : {}) }]);
      assert.equal(browser.pages().length, pagesBefore, 'no tab opened');
      assert.match(await text('#viewerOpenMessage'), /正在用系统的 PDF 阅读器打开/);
      await page.evaluate(() => window.__corvaneOpenResult({ ok: false, error: '无法用系统的 PDF 阅读器打开：没有可用的程序' }));
      assert.match(await text('#viewerOpenMessage'), /无法用系统的 PDF 阅读器打开：没有可用的程序/);
      await shot('27b-viewer-open-refused-in-window');
      await page.evaluate(() => window.__corvaneOpenResult({ ok: true, name: 'quill2022.pdf' }));
      assert.match(await text('#viewerOpenMessage'), /已在系统的 PDF 阅读器中打开 quill2022\.pdf/);
      await page.evaluate(() => { delete window.webkit; });

      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#evidenceViewer').isHidden(), true);
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('view-page')), true, 'focus goes back to the button');
      assert.equal(await page.locator('.sidebar').isVisible(), true);

      // The citation's own link goes the same way, its answer shown beside it.
      await page.evaluate(() => {
        window.webkit = { messageHandlers: { corvaneOpen: { postMessage: (m) => window.__posted.push(m) } } };
      });
      const cardLink = page.locator('.citation .open-pdf:visible').first();
      await cardLink.click();
      const cardLinked = new globalThis.URL(await cardLink.getAttribute('href'), URL).searchParams;
      const cardPosted = (await page.evaluate(() => window.__posted)).at(-1);
      assert.deepEqual(cardPosted, { job: cardLinked.get('job'), point: Number(cardLinked.get('point')), ...(cardLinked.get('file') ? { file: cardLinked.get('file') } : {}) });
      await page.evaluate(() => window.__corvaneOpenResult({ ok: true, name: 'card.pdf' }));
      assert.match(await cardLink.locator('xpath=following-sibling::span[1]').innerText(), /已在系统的 PDF 阅读器中打开 card\.pdf/);
      assert.equal(browser.pages().length, pagesBefore, 'no tab opened');
    } finally {
      page.off('request', onRequest);
      await page.evaluate(() => { delete window.webkit; });
      if (await page.locator('#evidenceViewer').isVisible()) await page.click('#viewerClose');
    }
  });

  it('the second use of a citation appears under it with its own support level', async () => {
    await auditPastedText([
      'Quill (2022) reports that reviewers who see the cited page settle disputes faster.',
      'Editors, too, resolve complaints sooner when the page is attached, as Quill (2022) notes for journals.',
      '',
      'References',
      'Quill, S. (2022). Seeing the cited page: How reviewers settle citation disputes. Peer Review Letters, 15(2), 201-214.',
    ].join('\n'));
    await waitForInsights();
    const uses = page.locator('#citation-1 .use');
    assert.ok((await uses.count()) >= 1, 'a later use is listed');
    assert.match(await text('#citation-1 .cite-head'), /共 \d+ 处引用/);
    await openCitation(1);
    assert.equal(await uses.first().locator('.use-number').innerText(), '第 2 处引用');
    assert.match(await uses.first().locator('.use-claim').innerText(), /Editors, too/);
    const level = await uses.first().locator('.support-chip').getAttribute('data-level');
    assert.ok(LEVEL_WORDS[level], `the use has its own level: ${level}`);
    assert.match(await text('#usesSummary'), /同一文献另有 \d+ 处引用，其中 \d+ 处未支持、\d+ 处与原文矛盾/);
    await uses.first().locator('button', { hasText: '在文稿中定位' }).click();
    await page.waitForSelector('#manuscriptDialog[open]');
    assert.match(await text('#manuscriptMark'), /Quill \(2022\)|Editors/);
    await page.keyboard.press('Escape');
    await uses.first().scrollIntoViewIfNeeded();
    await shot('24-second-use');
  });

  it('the document panel lists uncovered references and skipped citations, each opening its place', async () => {
    const paper = [
      'Quill (2022) reports that reviewers who see the cited page settle disputes faster（王，2019）.',
      '',
      'References',
      'Nobody, A. (2019). An uncited survey. Nowhere Journal, 1(1), 1-2.',
      'Quill, S. (2022). Seeing the cited page. Peer Review Letters, 15(2), 201-214.',
    ].join('\n');
    const skippedAt = Array.from(paper.slice(0, paper.indexOf('（王'))).length;
    await auditWithInsights(() => auditPastedText(paper), (insights) => {
      insights.coverage = {
        uncited_references: [{ number: null, text: 'Nobody, A. (2019). An uncited survey. Nowhere Journal, 1(1), 1-2.' }],
        skipped_citations: [{ text: '（王，2019）', offset: skippedAt, reason: '中文作者名' }],
      };
      return insights;
    });
    assert.match(await text('.insights-summary'), /1 条参考文献没有被引用，1 处疑似引用没能识别/);
    assert.match(await text('#uncitedList'), /Nobody, A\. \(2019\)/);
    assert.match(await text('#skippedList'), /（王，2019）\s*中文作者名/);
    await page.locator('#skippedList .locate').click();
    await page.waitForSelector('#manuscriptDialog[open]');
    assert.equal(await text('#manuscriptMark'), '（王，2019）');
    await shot('25-manuscript-place');
    await page.keyboard.press('Escape');
    await page.locator('#uncitedList .locate').click();
    assert.match(await text('#manuscriptMark'), /^Nobody, A\. \(2019\)\. An uncited survey/);
    assert.match(await text('#manuscriptWhere'), /第 4 行/);
    await page.keyboard.press('Escape');
    await page.locator('#documentPanel').scrollIntoViewIfNeeded();
    await shot('26-document-panel');

    if (routes.insights) {
      // The engine itself finds the reference no citation covers.
      await auditPastedText(paper);
      await waitForInsights();
      assert.match(await text('#uncitedList'), /Nobody/);
    }
  });

  it('after a PDF upload the document panel lists what it found without places to jump to', async () => {
    await auditWithInsights(async () => {
      const pdf = makePdf(join(WORK, 'coverage.pdf'), [[
        'Quill (2022) reports that reviewers settle disputes faster.',
        '',
        'References',
        'Nobody, A. (2019). An uncited survey. Nowhere Journal, 1(1), 1-2.',
        'Quill, S. (2022). Seeing the cited page. Peer Review Letters, 15(2), 201-214.',
      ]]);
      await page.click('#tabFile');
      const previous = await reportId();
      await page.setInputFiles('#paperFile', pdf);
      await waitForNewReport(previous);
    }, (insights) => {
      insights.coverage = { uncited_references: [{ number: 1, text: 'Nobody, A. (2019). An uncited survey.' }], skipped_citations: [] };
      return insights;
    });
    assert.match(await text('#documentPanel'), /页面没有它的文字/);
    assert.equal(await page.locator('#documentPanel .locate').count(), 0);
  });
});

describe('the demo library setting', () => {
  it('a user\'s manuscript is audited without the demo library unless the setting includes it', async () => {
    await page.uncheck('#includeDemoLibrary');
    assert.equal(await page.evaluate(() => localStorage.getItem('ck.includeDemoLibrary')), '0');
    const sent = mocks.requests.length;
    await auditPastedText(QUILL_PAPER);
    const request = mocks.requests.slice(sent).find((r) => r.path === '/api/analyze-text');
    assert.equal(request.body.use_demo_library, false);
    assert.match(await text('#noDemoNote'), /未使用内置演示库/);
    if (routes.preferences) assert.deepEqual(await grades(), ['red'], 'the demo paper\'s sources are not found for a real manuscript');
    if (!routes.preferences) {
      const told = mocks.requests.filter((r) => r.path === '/api/preferences').map((r) => r.body.use_demo_library);
      assert.equal(told.at(-1), false, 'the window\'s drop hears the setting');
    }
    await page.locator('.report-head').scrollIntoViewIfNeeded();
    await shot('27-no-demo-library');

    // The demo paper keeps its library, pasted or run from its button.
    const before = mocks.requests.length;
    await runDemo();
    const demo = mocks.requests.slice(before).find((r) => r.path === '/api/analyze-text');
    assert.notEqual(demo.body.use_demo_library, false);
    assert.equal(await page.locator('#noDemoNote').count(), 0);
    assert.deepEqual(await grades(), ['green', 'green', 'green', 'yellow', 'green', 'yellow', 'red', 'green']);

    await page.reload();
    await page.waitForFunction(() => /\d/.test(document.querySelector('#chipLibrary').textContent));
    assert.equal(await page.isChecked('#includeDemoLibrary'), false, 'the setting is remembered');
    await page.check('#includeDemoLibrary');
    assert.equal(await page.evaluate(() => localStorage.getItem('ck.includeDemoLibrary')), '1');
  });
});

describe('the library manager', () => {
  it('adding PDFs asks the service to read their metadata and shows what was read from each', async () => {
    const sent = [];
    const onRequest = (r) => { if (r.url().endsWith('/api/library/add')) sent.push(r.postDataJSON()); };
    page.on('request', onRequest);
    try {
      assert.equal(await page.isChecked('#detectMetadata'), true, 'reading metadata is the default');
      const titled = makePdf(join(WORK, 'brennick_notes.pdf'), [
        ['Source Checking in Seminars', 'Hal Brennick', 'Seminar students check their sources more often when a tutor asks for the page.'],
        ['Brennick found that page requests double the rate of source checks.'],
      ]);
      const blank = join(WORK, 'scan_0002.pdf');
      writeFileSync(`${blank}.page1.txt`, '%%MediaBox 0 0 595 842\n0.2 g 60 600 470 180 re f\n');
      spawnSync('mutool', ['create', '-o', blank, `${blank}.page1.txt`]);
      await page.setInputFiles('#libraryFiles', [titled, blank]);
      await page.waitForFunction(() => /新增 2 篇/.test(document.querySelector('#libraryMessage').textContent), null, { timeout: AUDIT_TIMEOUT });
      assert.equal(sent.at(-1).detect_metadata, true);
      if (routes.entries) {
        await page.waitForSelector('#libraryAddResults .added-files');
        const rows = await page.locator('#libraryAddResults .added-files li').allInnerTexts();
        assert.equal(rows.length, 2);
        assert.match(rows.find((r) => r.includes('scan_0002')), /没有文字层，也读不出题名/);
        assert.doesNotMatch(rows.find((r) => r.includes('brennick_notes')), /没有文字层/);
        await page.locator('#libraryPanel').scrollIntoViewIfNeeded();
        await shot('28-added-files-read');
      }
    } finally {
      page.off('request', onRequest);
    }
  });

  it('lists, searches, corrects and deletes entries, the service\'s own words shown on a refused change', async () => {
    await page.click('#manageLibraryBtn');
    await page.waitForSelector('#libraryManager[open] .entry');
    const rows = () => page.locator('#libraryManager .entry');
    const total = await rows().count();
    assert.ok(total >= 2, `entries are listed (${total})`);
    assert.match(await text('#managerCount'), new RegExp(`共 ${total} 篇`));
    const first = await rows().first().innerText();
    assert.match(first, /页/);
    assert.match(first, /添加于 \d{4}-\d\d-\d\d/);
    await shot('29-library-manager');

    await page.fill('#managerSearch', 'brennick');
    await page.waitForFunction(() => /找到 \d+ 篇/.test(document.querySelector('#managerCount').textContent));
    assert.ok((await rows().count()) >= 1 && (await rows().count()) < total);
    const row = rows().first();
    await row.locator('.edit-entry').click();
    const editing = page.locator('#libraryManager .entry.editing');
    await editing.locator('input[name="year"]').fill('二〇一六');
    await editing.locator('.save-entry').click();
    await page.waitForSelector('#libraryManager .entry-error:not([hidden])');
    assert.match(await text('#libraryManager .entry-error'), /[\u4e00-\u9fff]/, 'the refusal is the service\'s Chinese message');
    await editing.locator('input[name="year"]').fill('2016');
    await editing.locator('input[name="authors"]').fill('Brennick, H.');
    await editing.locator('.save-entry').click();
    await page.waitForSelector('#libraryManager .entry:not(.editing) .entry-year');
    assert.equal(await rows().first().locator('.entry-year').innerText(), '2016');

    if (!routes.entries) {
      // What the PDF says, taken for one entry.
      await rows().first().locator('.apply-pdf').click();
      await page.waitForFunction(() => document.querySelector('#libraryManager .entry-title').textContent === 'Source Checking in Seminars');
    }

    await page.fill('#managerSearch', '');
    await page.waitForFunction((n) => document.querySelectorAll('#libraryManager .entry').length === n, total);
    await rows().nth(1).locator('.delete-entry').click();
    await page.waitForSelector('#confirmDialog[open]');
    assert.match(await text('#confirmBody'), /不可撤销/);
    await page.click('#confirmOk');
    await page.waitForFunction((n) => document.querySelectorAll('#libraryManager .entry').length === n, total - 1);
    assert.match(await text('#managerMessage'), /已删除 1 篇/);

    await page.check('#managerSelectAll');
    assert.match(await text('#managerDeleteSelected'), new RegExp(`删除所选（${total - 1}）`));
    await page.click('#managerDeleteSelected');
    await page.waitForSelector('#confirmDialog[open]');
    await page.click('#confirmCancel');
    assert.equal(await rows().count(), total - 1, 'cancelling deletes nothing');
    await page.click('#managerDeleteSelected');
    await page.click('#confirmOk');
    await page.waitForSelector('#libraryManager .entries-empty');
    await page.click('#managerClose');
    assert.equal(await page.locator('#libraryManager[open]').count(), 0);
  });

  it('reading a selected entry\'s PDF again changes the year shown and lists what changed', async () => {
    // Added without reading its content, the entry has no year, though its first page gives one:
    // a bold title, the author below it, and the year in the journal's footer.
    const pdf = join(WORK, 'kessler_tidal_flats.pdf');
    writeFileSync(`${pdf}.page1.txt`, [
      '%%MediaBox 0 0 595 842', '%%Font Helv Helvetica', '%%Font HelvB Helvetica-Bold',
      'BT /HelvB 18 Tf 72 742 Td (Tidal Flats and Storm Surges) Tj ET',
      'BT /Helv 12 Tf 72 712 Td (Mara Kessler) Tj ET',
      'BT /HelvB 11 Tf 72 672 Td (Abstract) Tj ET',
      'BT /Helv 10 Tf 72 656 Td (Storm surges reshape tidal flats within a season.) Tj ET',
      'BT /Helv 8 Tf 72 60 Td (\\251 2008 Coastal Review 4 \\(2\\).) Tj ET', '',
    ].join('\n'));
    spawnSync('mutool', ['create', '-o', pdf, `${pdf}.page1.txt`]);
    await page.click('#manageLibraryBtn');
    await page.waitForSelector('#libraryManager[open]');
    try {
      await readAgainFromPdf(pdf);
    } finally {
      if (await page.locator('#libraryManager[open]').count()) await page.click('#managerClose');
    }
    await resetLibrary();
  });

  async function readAgainFromPdf(pdf) {
    await page.uncheck('#managerDetect');
    try {
      await page.setInputFiles('#managerFiles', pdf);
      // The library is busy until the add has reported, and a reading would wait for it.
      await page.waitForFunction(() => /新增 1 篇/.test(document.querySelector('#managerMessage').textContent), null, { timeout: AUDIT_TIMEOUT });
      await page.fill('#managerSearch', 'kessler_tidal_flats');
      await page.waitForFunction(() => document.querySelectorAll('#libraryManager .entry').length === 1, null, { timeout: AUDIT_TIMEOUT });
    } finally {
      await page.check('#managerDetect');
    }
    const row = page.locator('#libraryManager .entry').first();
    assert.equal(await row.locator('.entry-year').innerText(), '年份未填');
    assert.match(await row.locator('.entry-source').innerText(), /未从 PDF 内容识别/);
    assert.equal(await page.isDisabled('#managerDetectSelected'), true, 'nothing selected, nothing to read');

    await row.locator('.entry-select').check();
    assert.match(await text('#managerDetectSelected'), /从 PDF 内容识别（1）/);
    await page.click('#managerDetectSelected');
    await page.waitForSelector('#managerDetectResults .change-year');
    await page.waitForFunction(() => document.querySelector('#libraryManager .entry .entry-year')?.textContent === '2008');
    assert.match(await text('#managerDetectResults .change-year'), /年份：\s*（空）\s*→\s*2008/);
    assert.match(await text('#managerDetectResults'), /Tidal Flats and Storm Surges/);
    assert.match(await text('#managerMessage'), /已从 PDF 内容更新 1 篇/);
    assert.match(await page.locator('#libraryManager .entry').first().locator('.entry-source').innerText(), /已从 PDF 内容识别题录/);
    await shot('34-manager-read-from-pdf');

    // A year corrected by hand stays when the PDF is read again.
    await page.locator('#libraryManager .entry .edit-entry').click();
    await page.fill('#libraryManager input[name="year"]', '2009');
    await page.click('#libraryManager .save-entry');
    await page.waitForFunction(() => document.querySelector('#libraryManager .entry .entry-year')?.textContent === '2009');
    assert.match(await page.locator('#libraryManager .entry').first().locator('.entry-source').innerText(), /手动修改：年份/);
    await page.click('#managerDetectAll');
    await page.waitForSelector('#confirmDialog[open]');
    await page.click('#confirmOk');
    await page.waitForFunction(() => /没有需要更新的条目/.test(document.querySelector('#managerMessage').textContent), null, { timeout: AUDIT_TIMEOUT });
    assert.equal(await page.locator('#libraryManager .entry').first().locator('.entry-year').innerText(), '2009');
  }

  it('correcting an entry\'s authors and year turns its citation PASS after a re-audit', async (t) => {
    if (!routes.entries || !routes.update) return t.skip('runs once the program serves /api/library/entries and /api/library/update');
    const pdf = makePdf(join(WORK, 'seminar_notes_scan.pdf'), [
      ['Notes on tutoring', 'P. Harwick', 'Seminar students check their sources more often when a tutor asks for the page.'],
      ['Asking for the page doubles the rate of source checks in seminars.'],
    ]);
    await page.setInputFiles('#libraryFiles', pdf);
    await page.waitForFunction(() => /新增 1 篇/.test(document.querySelector('#libraryMessage').textContent), null, { timeout: AUDIT_TIMEOUT });
    const paper = [
      'Tutors who ask for the page double the rate of source checks in seminars (Harwick, 2016).',
      '',
      'References',
      'Harwick, P. (2016). Notes on tutoring. Seminar Review, 2(1), 1-10.',
    ].join('\n');
    await auditPastedText(paper);
    assert.deepEqual(await grades(), ['red'], 'neither the file nor its entry gives the year');
    await page.click('#manageLibraryBtn');
    await page.fill('#managerSearch', 'seminar_notes_scan');
    await page.waitForFunction(() => document.querySelectorAll('#libraryManager .entry').length === 1);
    await page.click('#libraryManager .edit-entry');
    await page.fill('#libraryManager input[name="authors"]', 'Harwick, P.');
    await page.fill('#libraryManager input[name="year"]', '2016');
    await page.fill('#libraryManager input[name="title"]', 'Notes on tutoring');
    // A list that arrives while the form is open (here the search's own answer) keeps what was typed.
    await page.dispatchEvent('#managerSearch', 'input');
    await page.waitForTimeout(400);
    await page.waitForFunction(() => !/正在读取/.test(document.querySelector('#managerCount').textContent));
    assert.equal(await page.inputValue('#libraryManager input[name="year"]'), '2016');
    assert.equal(await page.inputValue('#libraryManager input[name="authors"]'), 'Harwick, P.');
    await page.click('#libraryManager .save-entry');
    // The re-audit button may still be there from an earlier change: wait for this one's answer.
    await page.waitForSelector('#libraryManager .entry.editing', { state: 'detached' });
    await page.waitForSelector('#managerRerunBtn:enabled');
    const previous = await reportId();
    await page.click('#managerRerunBtn');
    await waitForNewReport(previous);
    assert.deepEqual(await grades(), ['green']);
    await resetLibrary();
  });

  it('deleting an entry takes its citation\'s evidence away', async (t) => {
    if (!routes.entries) return t.skip('runs once the program serves /api/library/entries and /api/library/delete');
    const pdf = makePdf(join(WORK, 'orwin2017_checks.pdf'), [
      ['Reading speed and source checking', 'Hal Orwin', 'Orwin (2017) measured how long readers need to verify a quoted passage.'],
    ]);
    await page.setInputFiles('#libraryFiles', pdf);
    await page.waitForFunction(() => /新增 1 篇/.test(document.querySelector('#libraryMessage').textContent), null, { timeout: AUDIT_TIMEOUT });
    const paper = [
      'Orwin (2017) found that checking a quoted passage takes readers about a minute.',
      '',
      'References',
      'Orwin, H. (2017). Reading speed and source checking. Journal of Reading, 4(2), 10-20.',
    ].join('\n');
    await auditPastedText(paper);
    assert.deepEqual(await grades(), ['green']);
    await page.click('#manageLibraryBtn');
    await page.fill('#managerSearch', 'orwin2017_checks');
    await page.waitForFunction(() => document.querySelectorAll('#libraryManager .entry').length === 1);
    await page.click('#libraryManager .delete-entry');
    await page.click('#confirmOk');
    await page.waitForSelector('#libraryManager .entries-empty');
    const previous = await reportId();
    await page.click('#managerRerunBtn');
    await waitForNewReport(previous);
    assert.deepEqual(await grades(), ['red']);
    assert.match(await text('#citation-1 .cite-evidence'), /未找到本地证据/);
  });
});

describe('saved reports', () => {
  const savedFile = (id) => join(WORK, 'app', 'reports', `${id}.json`);
  // Audits the text and answers the id of its saved report, once the history panel lists it
  // as the report on screen.
  const auditSaved = async (paper) => {
    const known = await page.locator('#savedReportsList .saved-report').evaluateAll((rows) => rows.map((r) => r.dataset.id));
    await auditPastedText(paper);
    await page.waitForFunction((old) => {
      const row = document.querySelector('#savedReportsList .saved-report[aria-current="true"]');
      return row && !old.includes(row.dataset.id);
    }, known, { timeout: AUDIT_TIMEOUT });
    return page.locator('#savedReportsList .saved-report[aria-current="true"]').getAttribute('data-id');
  };
  const ORCHARD_PAPER = [
    'Orchard (2017) reports that readers remember annotated pages longer.',
    '',
    'References',
    'Orchard, P. (2017). Annotated pages. Memory Letters, 3(1), 1-9.',
  ].join('\n');
  const WINTERS_PAPER = [
    'Winters (2015) argues that margins invite notes (Winters, 2015).',
    'Tallis (2012) disagrees.',
    '',
    'References',
    'Tallis, K. (2012). Against margins. Page Studies, 2, 40-44.',
    'Winters, D. (2015). Margins and notes. Page Studies, 5, 11-19.',
  ].join('\n');
  const ids = [];

  it('lists every audit, and reopens an earlier one without running it again', async () => {
    const first = await auditSaved(ORCHARD_PAPER);
    ids.push(first);
    const row = page.locator(`#savedReportsList .saved-report[data-id="${first}"]`);
    assert.match(await row.innerText(), /粘贴文本/);
    assert.match(await row.locator('.saved-counts').innerText(), /PASS\s*0[\s\S]*REVIEW\s*0[\s\S]*FAIL\s*1/);
    assert.ok(existsSync(savedFile(first)), 'saved beside the program');

    const second = await auditSaved(WINTERS_PAPER);
    ids.push(second);
    assert.notEqual(second, first);
    const listed = await page.locator('#savedReportsList .saved-report').evaluateAll((rows) => rows.map((r) => r.dataset.id));
    assert.ok(listed.indexOf(second) < listed.indexOf(first), 'newest first');

    const audits = [];
    const onRequest = (r) => { if (/\/api\/analyze(-text|-pdf|-docx)?$/.test(r.url())) audits.push(r.url()); };
    page.on('request', onRequest);
    try {
      await page.locator(`#savedReportsList .saved-report[data-id="${first}"] .saved-open`).click();
      await page.waitForFunction(() => /已保存/.test(document.querySelector('.report .eyebrow')?.textContent || ''));
    } finally {
      page.off('request', onRequest);
    }
    assert.deepEqual(audits, [], 'reopening runs no audit');
    assert.match(await text('#citationList'), /Orchard 2017/);
    assert.doesNotMatch(await text('#citationList'), /Winters/);
    assert.match(await text('#reportOrigin'), /粘贴文本/);
    const saved = await page.evaluate(async (id) => (await fetch(`/api/reports/${id}`)).json(), first);
    const results = await page.evaluate(async (id) => (await fetch(`/api/results/${id}`)).json(), first);
    assert.deepEqual(saved.report, results);
    assert.equal(await page.getAttribute(`#savedReportsList .saved-report[data-id="${first}"]`, 'aria-current'), 'true');
    await page.locator('#reportsPanel').scrollIntoViewIfNeeded();
    await shot('40-history-panel');
  });

  it('re-running the same manuscript after the library changed says what changed', async () => {
    const before = await auditSaved(ORCHARD_PAPER);
    ids.push(before);
    const pdf = makePdf(join(WORK, 'orchard_2017.pdf'), [
      ['Annotated Pages', 'Pia Orchard', '2017'],
      ['Readers remember annotated pages longer than clean pages.'],
    ]);
    await page.setInputFiles('#libraryFiles', [pdf]);
    await page.waitForFunction(() => /新增 1 篇/.test(document.querySelector('#libraryMessage').textContent), null, { timeout: AUDIT_TIMEOUT });
    const after = await auditSaved(ORCHARD_PAPER);
    ids.push(after);
    await page.waitForSelector('#compareNote:not([hidden])', { timeout: AUDIT_TIMEOUT });
    assert.match(await text('#compareLine'), /^与 \d{4}-\d\d-\d\d \d\d:\d\d 的核验相比，1 处引用有变化：Orchard 2017（FAIL → PASS/);
    await page.click('#compareNote summary');
    const change = await text('#compareNote .compare-list');
    assert.match(change, /Orchard 2017[\s\S]*FAIL[\s\S]*→[\s\S]*PASS/);
    await page.locator('.report-head').scrollIntoViewIfNeeded();
    await shot('41-compare-line');
    // The earlier run is a click away.
    await page.click('#compareOpenEarlier');
    await page.waitForFunction(() => /已保存/.test(document.querySelector('.report .eyebrow')?.textContent || ''));
    assert.deepEqual(await grades(), ['red']);
  });

  it('a saved report whose job is gone hides the page viewer and says how to get it back', async () => {
    // While this run still has the job, the viewer opens from the reopened report. The earlier
    // saved report (one FAIL) is still shown until this one (its PASS) replaces it: a card
    // opened before that would be the old one.
    await page.locator(`#savedReportsList .saved-report[data-id="${ids[3]}"] .saved-open`).click();
    await page.waitForFunction(() => /已保存/.test(document.querySelector('.report .eyebrow')?.textContent || '')
      && document.querySelector('#citation-1')?.dataset.grade === 'green');
    await openCitation(1);
    await page.waitForSelector('#citation-1 .view-page');
    await page.route('**/api/analyze-status/**', (route) => route.fulfill({ status: 404, contentType: 'application/json', body: '{"error": "job not found"}' }));
    try {
      await page.locator(`#savedReportsList .saved-report[data-id="${ids[3]}"] .saved-open`).click();
      await page.waitForFunction(() => !document.querySelector('#citation-1 .view-page'));
      await openCitation(1);
      await page.waitForSelector('#citation-1 .viewer-gone');
    } finally {
      await page.unroute('**/api/analyze-status/**');
    }
    assert.equal(await page.locator('.view-page, .open-pdf').count(), 0);
    assert.match(await text('#citation-1 .viewer-gone'), /重新运行核验后可查看原文页面/);
    assert.match(await text('#citation-1 .support-section'), /支持/);
  });

  it('deletes saved reports after asking, and notes a damaged file without failing', async () => {
    for (const id of ids.slice(0, 2)) await page.check(`#savedReportsList .saved-report[data-id="${id}"] .saved-select`);
    assert.match(await text('#reportsDeleteBtn'), /删除所选（2）/);
    await page.click('#reportsDeleteBtn');
    await page.waitForSelector('#confirmDialog[open]');
    assert.match(await text('#confirmBody'), /无法恢复/);
    await page.click('#confirmCancel');
    assert.ok(existsSync(savedFile(ids[0])), 'cancelled: nothing deleted');
    await page.click('#reportsDeleteBtn');
    await page.click('#confirmOk');
    await page.waitForFunction(() => /已删除 2 份报告/.test(document.querySelector('#reportsMessage').textContent));
    for (const id of ids.slice(0, 2)) {
      assert.equal(existsSync(savedFile(id)), false);
      assert.equal(await page.locator(`#savedReportsList .saved-report[data-id="${id}"]`).count(), 0);
    }

    const broken = join(WORK, 'app', 'reports', 'b0000000000b.json');
    writeFileSync(broken, '{"id": "b0000000000b", "saved_at": "2');
    try {
      await page.click(`#savedReportsList .saved-report[data-id="${ids[2]}"] .saved-delete`);
      await page.click('#confirmOk');
      await page.waitForSelector('#reportsSkipped:not([hidden])');
      assert.match(await text('#reportsSkipped'), /1 个文件不是可读的报告/);
      assert.equal(await page.locator(`#savedReportsList .saved-report[data-id="${ids[3]}"]`).count(), 1);
      await page.locator('#reportsPanel').scrollIntoViewIfNeeded();
      await shot('42-history-skipped');
    } finally {
      rmSync(broken, { force: true });
    }
  });
});

describe('looks', () => {
  it('the report, the viewer and the manager in light and dark, wide and narrow', async () => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const [width, height] of [[1440, 900], [900, 700]]) {
        await page.setViewportSize({ width, height });
        await runDemo();
        await waitForInsights();
        await page.locator('.report-head').evaluate((head) => window.scrollTo(0, head.getBoundingClientRect().top + window.scrollY - 8));
        await shot(`30-report-${scheme}-${width}`);
        await openCitation(7);
        await page.locator('#citation-7 .support-section').scrollIntoViewIfNeeded();
        await shot(`31-support-${scheme}-${width}`);
        await page.locator('#citation-7 .view-page').first().click();
        await viewerSettled();
        await shot(`32-viewer-${scheme}-${width}`);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `no sideways scrolling with the viewer open at ${width} (${overflow}px)`);
        // Every support word reads on its chip, in either palette.
        const chips = await page.evaluate(() => [...document.querySelectorAll('.support-chip')]
          .filter((c) => c.getClientRects().length)
          .map((c) => ({ level: c.dataset.level || c.className, fg: getComputedStyle(c).color, bg: getComputedStyle(c).backgroundColor })));
        for (const { level, fg, bg } of chips) {
          if (!/rgba\(0, 0, 0, 0\)/.test(bg)) assert.ok(contrast(fg, bg) >= 4.5, `${scheme} ${level}: ${fg} on ${bg} has contrast ${contrast(fg, bg).toFixed(2)}`);
        }
        await page.keyboard.press('Escape');
        await page.click('#manageLibraryBtn');
        await page.waitForSelector('#libraryManager[open]');
        await page.waitForFunction(() => !/正在读取/.test(document.querySelector('#managerCount').textContent));
        await shot(`33-manager-${scheme}-${width}`);
        await page.click('#managerClose');
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});

describe('after everything', () => {
  it('raised no script errors', () => {
    assert.deepEqual(pageErrors, []);
  });
});
