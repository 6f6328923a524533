#pragma once

// The application's whole run: its delegate and first screen under the platform's
// main loop. In the library, so that the executable's own source compiles none of
// the screens' headers.
int applicationMain(int argc, char** argv);
