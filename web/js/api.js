// The one place that talks to the local service. Every call resolves to the JSON answer or
// throws an ApiError whose message is the service's own `error` text.

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

async function request(method, path, body) {
  const options = { method, headers: {}, cache: 'no-store' };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json; charset=utf-8';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    throw new ApiError('无法连接本地服务，请确认程序仍在运行。', 0);
  }
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (e) {
    data = null;
  }
  if (!response.ok) {
    const message = data && typeof data.error === 'string' ? data.error : `HTTP ${response.status}`;
    throw new ApiError(message, response.status);
  }
  if (data === null) throw new ApiError(`本地服务返回了无法解析的内容（HTTP ${response.status}）`, response.status);
  return data;
}

const get = (path) => request('GET', path);
const post = (path, body) => request('POST', path, body === undefined ? {} : body);

export const api = {
  libraryStats: () => get('/api/library/stats'),
  zoteroStatus: () => get('/api/zotero-status'),
  jobStatus: (jobId) => get(`/api/analyze-status/${encodeURIComponent(jobId)}`),
  results: (jobId) => get(`/api/results/${encodeURIComponent(jobId)}`),
  // Waits on the service while the evidence engine is still at work on the audit.
  insights: (jobId) => get(`/api/insights/${encodeURIComponent(jobId)}`),

  // `options`: { aiReview, useDemoLibrary, source }; the demo library is left out only when
// asked; `source` names the file the page read the manuscript from (for the saved report).
  analyzeText: (text, options) => post('/api/analyze-text', withOptions({ text }, options)),
  analyzePoints: (referencePoints, documentTitle, options) =>
    post('/api/analyze', withOptions({ reference_points: referencePoints, document_title: documentTitle }, options)),
  analyzePdf: (file, options) => post('/api/analyze-pdf', withOptions({ file }, options)),
  analyzeDocx: (file, options) => post('/api/analyze-docx', withOptions({ file }, options)),

  libraryAdd: (files, detectMetadata = true) => post('/api/library/add', { files, detect_metadata: detectMetadata }),
  libraryReset: () => post('/api/library/reset'),
  importZotero: () => post('/api/library/import-zotero'),
  libraryEntries: ({ q = '', offset = 0, limit = 50 } = {}) =>
    get(`/api/library/entries?${new URLSearchParams({ q, offset: String(offset), limit: String(limit) })}`),
  libraryDelete: (ids) => post('/api/library/delete', { ids }),
  libraryUpdate: (fields) => post('/api/library/update', fields),
  // `{ ids }` answers at once; `{ all: true }` starts a job whose result has the same shape.
  libraryApplyMetadata: (target) => post('/api/library/apply-metadata', target),

  // Finished audits kept on disk: listed without their bodies, reopened, compared, deleted.
  savedReports: () => get('/api/reports'),
  savedReport: (id) => get(`/api/reports/${encodeURIComponent(id)}`),
  compareSavedReports: (id, earlierId) =>
    get(`/api/reports/${encodeURIComponent(id)}/compare?${new URLSearchParams({ with: earlierId })}`),
  deleteSavedReports: (ids) => post('/api/reports/delete', { ids }),

  // What the window's native file drop should do (the page's own submissions say it each time).
  preferences: (prefs) => post('/api/preferences', prefs),

  aiModels: (settings) => post('/api/ai/models', settings),
};

// The evidence viewer's pictures and files are loaded by the browser itself. `file` names one
// of the documents the job's insights name for the point (as they name it); without it the
// service takes the point's best passage's document.
const evidenceQuery = (jobId, point, extra, file) =>
  new URLSearchParams({ job: jobId, point: String(point), ...extra, ...(file ? { file } : {}) });

export const evidenceUrls = {
  page: (jobId, point, page, scale, file = '') =>
    `/api/evidence/page?${evidenceQuery(jobId, point, { page: String(page), scale: String(scale) }, file)}`,
  pdf: (jobId, point, file = '') => `/api/evidence/pdf?${evidenceQuery(jobId, point, {}, file)}`,
};

// A finished audit as a file the service renders: json | csv | md | html.
export const exportUrl = (jobId, format) =>
  `/api/export/${encodeURIComponent(jobId)}?${new URLSearchParams({ format })}`;

function withOptions(body, { aiReview, useDemoLibrary, source } = {}) {
  if (aiReview) body.ai_review = aiReview;
  if (source) body.source = source;
  if (useDemoLibrary === false) body.use_demo_library = false;
  return body;
}

// A File as the upload object the service expects: its name and a data URL (the service cuts
// the header at the first comma).
export function readFileAsUpload(file, name = file.name) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve({ name, data_base64: reader.result });
    reader.onerror = () => reject(new ApiError(`无法读取文件：${name}`, 0));
    reader.readAsDataURL(file);
  });
}

// Text files are read as UTF-8, or as GBK when they are not valid UTF-8 (as the service does).
export async function readFileAsText(file) {
  const bytes = await new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(new ApiError(`无法读取文件：${file.name}`, 0));
    reader.readAsArrayBuffer(file);
  });
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (e) {
    return new TextDecoder('gbk').decode(bytes);
  }
}
