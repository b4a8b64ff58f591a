#pragma once

class QTemporaryDir;

// The set-up the desk's benches share, around corvane-desk's own start. GUI thread.
namespace BenchDesk {

// Before the application object: Qt's offscreen platform unless another is set, a
// configuration folder under home, and the views' factory installed as corvane-desk's main does.
void startBeforeApplication(const QTemporaryDir &home);
// After it: Qt's warnings and worse go to standard error, plain; the rest is dropped.
void keepOnlyWarnings();

} // namespace BenchDesk
