// Entry point: each panel module sets up its own part of the page.
import { initPreferences } from './preferences.js';
import { initInput } from './input.js';
import { initDemo } from './demo.js';
import { initLibrary } from './library.js';
import { initAiSettings } from './ai_settings.js';
import { initReport } from './report.js';
import { initInsights } from './insights.js';
import { initLibraryManager } from './library_manager.js';
import { initReports } from './reports.js';

initPreferences();
initAiSettings();
initInput();
initDemo();
initLibrary();
initReport();
initInsights();
initLibraryManager();
initReports();
