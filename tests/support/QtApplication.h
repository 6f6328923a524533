#pragma once

class QApplication;

namespace test_support {

// The test executable's one QApplication, made on first use (offscreen
// unless QT_QPA_PLATFORM says otherwise). Tests send events synchronously
// and never run Qt's event loop.
QApplication& qtApplication();

} // namespace test_support
