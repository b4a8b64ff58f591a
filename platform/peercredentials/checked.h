#pragma once

#include <cstdlib>
#include <string>
#include <utility>

// The answer of a check that admits or refuses: a kind, and the reason a failure gives. "Absent"
// (the kernel's table was read and holds no such socket), "unknown" (it could not be read, or
// names nobody) and "refused" (it names someone who may not have what was asked) are kept apart,
// so that a caller never reads one as another; none of them is success. No Qt. A value type:
// any thread.
class [[nodiscard]] Status
{
public:
    enum class Kind
    {
        Ok,
        Absent,
        Unknown,
        Refused
    };

    static Status fine() { return Status(Kind::Ok, std::string()); }
    static Status absent(std::string why) { return Status(Kind::Absent, std::move(why)); }
    static Status unknown(std::string why) { return Status(Kind::Unknown, std::move(why)); }
    static Status refused(std::string why) { return Status(Kind::Refused, std::move(why)); }

    bool ok() const { return state == Kind::Ok; }
    Kind kind() const { return state; }
    bool isAbsent() const { return state == Kind::Absent; }
    bool isUnknown() const { return state == Kind::Unknown; }
    bool isRefused() const { return state == Kind::Refused; }
    // Empty when ok().
    const std::string &reason() const { return why; }

protected:
    Status(Kind kind, std::string reason)
        : state(kind)
        , why(std::move(reason))
    { }

private:
    Kind state;
    std::string why;
};

// A value, or the Status that says why there is none. value() exists only for an answer that
// is ok(): reading it from any other ends the program, so a caller that forgot to ask cannot
// take a default owner (root's uid 0) for a named one.
template<typename T> class [[nodiscard]] Checked : public Status
{
public:
    // A failure; a Status that is ok() is no answer here and ends the program.
    Checked(Status failure)
        : Status(std::move(failure))
    {
        if (ok())
            std::abort();
    }
    static Checked of(T value) { return Checked(std::move(value)); }

    const T &value() const
    {
        if (!ok())
            std::abort();
        return held;
    }

private:
    explicit Checked(T value)
        : Status(Status::fine())
        , held(std::move(value))
    { }

    T held {};
};
