#pragma once
// The environment a program on the target would start with, built from the installation's registry.

#include <QProcessEnvironment>

namespace platform {
namespace offline {

class HiveRegistry;
struct TargetLayout;

QProcessEnvironment targetEnvironment(HiveRegistry &registry, const TargetLayout &layout);

// Windows expansion: each %NAME% known to env (names case-insensitive) is replaced; unknown ones stay.
QString expandWindowsVariables(const QString &text, const QProcessEnvironment &env);

} // namespace offline
} // namespace platform
