#pragma once

#include <QByteArray>

#include <string>

// UTF-8 and wide text. Invalid UTF-8 sequences become the replacement character.
std::wstring utf8ToWide(const QByteArray &utf8);
QByteArray wideToUtf8(const std::wstring &wide);
