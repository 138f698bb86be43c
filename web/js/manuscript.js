// The manuscript as the user submitted it, shown with one place highlighted: where a reference
// entry sits, a citation the rules skipped, a later use of a cited work. The service counts
// places in code points; JavaScript strings count UTF-16 units, so places are converted here.
import { $, h } from './dom.js';

// [start, end) in UTF-16 units of the `length` code points from code point `offset`.
export function codePointRange(text, offset, length) {
  let unit = 0;
  let points = 0;
  while (points < offset && unit < text.length) {
    unit += text.codePointAt(unit) > 0xffff ? 2 : 1;
    points += 1;
  }
  const start = unit;
  while (points < offset + length && unit < text.length) {
    unit += text.codePointAt(unit) > 0xffff ? 2 : 1;
    points += 1;
  }
  return [start, unit];
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Where `probe` occurs in `text` (any run of white space matching any other), from `from` on;
// the last occurrence when `last` is set. [start, end) in UTF-16 units, or null.
export function findInText(text, probe, from = 0, last = false) {
  const words = String(probe || '').trim().split(/\s+/).filter(Boolean);
  if (!text || !words.length) return null;
  const pattern = new RegExp(words.map(escapeRegExp).join('\\s+'), 'gu');
  pattern.lastIndex = from;
  let found = null;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    found = [m.index, m.index + m[0].length];
    if (!last) break;
    if (m[0].length === 0) pattern.lastIndex += 1;
  }
  return found;
}

// Shows the manuscript with [start, end) (UTF-16 units) marked and scrolled into view.
export function showManuscriptPlace(text, [start, end], title) {
  const dialog = $('#manuscriptDialog');
  const line = text.slice(0, start).split('\n').length;
  $('#manuscriptTitle').textContent = `文稿原文 · ${title}`;
  $('#manuscriptWhere').textContent = `第 ${line} 行（高亮处）`;
  const mark = h('mark', { id: 'manuscriptMark', text: text.slice(start, Math.max(end, start + 1)) });
  $('#manuscriptBody').replaceChildren(text.slice(0, start), mark, text.slice(Math.max(end, start + 1)));
  if (!dialog.open) dialog.showModal();
  mark.scrollIntoView({ block: 'center' });
}
