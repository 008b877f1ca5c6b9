// A registry of the test's own. POSIX: the layer keeps its hives in the folder that
// VEXIL_REGISTRY names, read on every call, so each test points it at a fresh folder.
// Windows: the tests use the registry of the Wine prefix that the test run set up; each
// test removes the keys it wrote, and tests that share a fixed key stay in one test case.
#pragma once
#include <string>

// Points the registry at the folder (POSIX) for the rest of the process or until
// RestoreRegistryFolder; does nothing on Windows.
void UseRegistryFolder(const std::string& folder);
void RestoreRegistryFolder();
