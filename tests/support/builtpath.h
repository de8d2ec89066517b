#pragma once

#include <QFileInfo>
#include <QString>

// A path of the build (a program, a folder of the build or of the sources)
// that CMake gives relative to the folder of the running executable
// (quorvane_path_definitions in cmake/QuorvaneHelpers.cmake). No object file
// then holds an absolute folder of one clone, so the compiler cache serves a
// clone in another folder too. Resolved through /proc/self/exe, which needs no
// application object.
inline QString builtPath(const char* relative)
{
    const QString folder =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path();
    return QFileInfo(folder + QLatin1Char('/') + QString::fromUtf8(relative)).absoluteFilePath();
}
