#pragma once
// The scripts the host injects into the app's pages, kept as .js files beside the host and
// compiled in (checked with node when the program is built).

namespace tovrin::gtk_host {

const char* page_world_script();    // page_world.js: the page's `window.__TOVRIN_HOST__`
const char* bridge_world_script();  // bridge_world.js: forwards calls, honours drag regions

}  // namespace tovrin::gtk_host
