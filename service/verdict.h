#pragma once

#include "checked.h"

#include <QString>

#include <cstdlib>
#include <utility>

// The Qt side's answer of a check that admits or refuses: a value, or the kind of failure
// (refused, unknown, absent: the kinds of the socket table's Status) with its reason as the log
// and the peer read it. value() exists only for an answer that is ok(): reading it from any
// other ends the program, so a caller that forgot to ask cannot take a default (root's uid 0)
// for a named one. A value type: any thread.
template<typename T> class [[nodiscard]] Verdict
{
public:
    using Kind = Status::Kind;

    static Verdict of(T value) { return Verdict(Kind::Ok, std::move(value), QString()); }
    static Verdict refused(QString why) { return Verdict(Kind::Refused, T(), std::move(why)); }
    static Verdict unknown(QString why) { return Verdict(Kind::Unknown, T(), std::move(why)); }
    static Verdict absent(QString why) { return Verdict(Kind::Absent, T(), std::move(why)); }
    // The socket table's failure, its kind kept.
    static Verdict failed(const Status &failure)
    {
        if (failure.ok())
            std::abort();
        return Verdict(failure.kind(), T(), QString::fromStdString(failure.reason()));
    }

    bool ok() const { return state == Kind::Ok; }
    Kind kind() const { return state; }
    // Empty when ok().
    const QString &reason() const { return why; }
    const T &value() const
    {
        if (!ok())
            std::abort();
        return held;
    }

private:
    Verdict(Kind kind, T value, QString reason)
        : state(kind)
        , held(std::move(value))
        , why(std::move(reason))
    { }

    Kind state;
    T held;
    QString why;
};
