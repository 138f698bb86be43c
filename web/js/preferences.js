// Settings the page keeps in the browser. The demo library holds invented papers made for the
// demo paper: a real manuscript is audited without it unless the user asks for it. The page's
// own submissions say so with each request; the window's native file drop reads the setting
// from the service, which hears it at start-up and whenever it changes.
import { api } from './api.js';
import { $ } from './dom.js';

const DEMO_KEY = 'ck.includeDemoLibrary';
const DETECT_KEY = 'ck.detectMetadata';

function stored(key, fallback) {
  try {
    const value = localStorage.getItem(key);
    return value === null ? fallback : value === '1';
  } catch (e) {
    return fallback;
  }
}

function store(key, value) {
  try {
    localStorage.setItem(key, value ? '1' : '0');
  } catch (e) {
    // A browser without storage keeps the setting for this page only.
  }
}

let includeDemo = stored(DEMO_KEY, false);
let detectMetadata = stored(DETECT_KEY, true);

export const includeDemoLibrary = () => includeDemo;
export const detectMetadataOnAdd = () => detectMetadata;

// An older service without the route is no reason to bother the user.
function tellService() {
  api.preferences({ use_demo_library: includeDemo }).catch(() => {});
}

export function initPreferences() {
  const demo = $('#includeDemoLibrary');
  demo.checked = includeDemo;
  demo.addEventListener('change', () => {
    includeDemo = demo.checked;
    store(DEMO_KEY, includeDemo);
    tellService();
    document.dispatchEvent(new CustomEvent('ck:preferences-changed'));
  });
  for (const box of document.querySelectorAll('.detect-metadata')) {
    box.checked = detectMetadata;
    box.addEventListener('change', () => {
      detectMetadata = box.checked;
      store(DETECT_KEY, detectMetadata);
      for (const other of document.querySelectorAll('.detect-metadata')) other.checked = detectMetadata;
    });
  }
  tellService();
}
