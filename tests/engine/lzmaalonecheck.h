#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Test helpers for stand-alone LZMA files: a strict decoder, the outside decoders, and
// generated data shaped like database backup pages.

// Decodes the file at path with liblzma's raw LZMA1 decoder set up from the file's own
// header, requiring that the stream has no end marker, ends exactly after the size in the
// header and is followed by nothing. Each decoded piece goes to sink. False with a reason
// in why otherwise.
bool decodeStrictly(
    const QString &path, const std::function<void(const char *, size_t)> &sink, QString &why);
bool decodeStrictly(const QString &path, QByteArray &plain, QString &why);

// Runs program with arguments, standard output into outputPath; true on exit code 0.
bool runDecoder(
    const QString &program, const QStringList &arguments, const QString &outputPath, QString &why);

// Commands that decode a stand-alone LZMA file to standard output.
QStringList xzDecodeArguments(const QString &path);
QStringList sevenZipDecodeArguments(const QString &path);

// size bytes of 8 KiB pages: header, rows of text and numbers, zeroed free space and a few
// random bytes; the same seed gives the same bytes.
QByteArray pageShapedData(qint64 size, quint32 seed);

bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);
