// The interface in headless Chromium against the running program. Started by run.sh, which
// passes the program's address (CK_URL), a folder for screenshots (CK_SHOTS) and a scratch
// folder for fixtures (CK_WORK).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { makeDocx, makePdf } from './fixtures.mjs';

const URL = process.env.CK_URL;
const SHOTS = process.env.CK_SHOTS;
const WORK = process.env.CK_WORK;
const AUDIT_TIMEOUT = 120_000;

let browser;
let page;
const pageErrors = [];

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
  await page.goto(URL);
  await page.waitForFunction(() => /\d/.test(document.querySelector('#chipLibrary').textContent));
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
    await page.waitForSelector('#progressPanel:not([hidden])');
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
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#exportJsonBtn')]);
    const saved = join(WORK, download.suggestedFilename());
    await download.saveAs(saved);
    const report = JSON.parse(readFileSync(saved, 'utf8'));
    assert.match(download.suggestedFilename(), /^CR-\d{14}\.json$/);
    assert.deepEqual([report.summary.green, report.summary.yellow, report.summary.red], [5, 2, 1]);

    await page.click('#printViewBtn');
    assert.equal(await page.evaluate(() => document.body.classList.contains('print-mode')), true);
    assert.equal(await page.locator('.cite-body:visible').count(), 8, 'every citation is expanded');
    assert.equal(await page.locator('.sidebar').isVisible(), false);
    await shot('05-print-view');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.sidebar').isVisible(), true);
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
    const before = { custom: await statValue('statCustom'), total: await statValue('statTotal') };
    const evidence = makePdf(join(WORK, 'orwin2017_reading_speed.pdf'), [
      ['Reading speed and source checking', 'Hal Orwin', 'Abstract: readers slow down when they check sources.'],
      ['Orwin (2017) measured how long readers need to verify a quoted passage.'],
    ]);
    await page.setInputFiles('#libraryFiles', evidence);
    await page.waitForFunction((n) => Number(document.querySelector('#statCustom').textContent) === n + 1, before.custom, { timeout: AUDIT_TIMEOUT });
    assert.equal(await statValue('statTotal'), before.total + 1);
    assert.equal(await statValue('statManual'), 1);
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

  it('raised no script errors', () => {
    assert.deepEqual(pageErrors, []);
  });
});
