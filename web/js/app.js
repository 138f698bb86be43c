// Entry point: each panel module sets up its own part of the page.
import { initInput } from './input.js';
import { initDemo } from './demo.js';
import { initLibrary } from './library.js';
import { initAiSettings } from './ai_settings.js';

initAiSettings();
initInput();
initDemo();
initLibrary();
