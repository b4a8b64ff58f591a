/*
 * Base64 conversions through an OpenSSL chain of a base64 filter and a memory BIO. Decoding reads
 * from a memory source through the filter, and encoding writes through the filter into a memory
 * sink. Once the two BIOs are pushed together, BioChain owns the pair and frees both on each later
 * return.
 */
#include "base64text.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

namespace {

struct BioChainDeleter
{
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioChainDeleter>;

} // namespace

int base64Decode(const QByteArray &text, QByteArray &out)
{
    out.clear();
    if (text.isEmpty())
        return 0;
    // The output bound is three bytes per four characters minus the padding: "QUJD" gives 3 and
    // "QQ==" gives 4*3/4 - 2 = 1. A text of one or two characters gives 0 and returns at once.
    const int pad = text.endsWith("==") ? 2 : (text.endsWith('=') ? 1 : 0);
    const int capacity = qMax(0, static_cast<int>(qint64(text.size()) * 3 / 4) - pad);
    if (capacity == 0)
        return 0;

    BIO *base64 = BIO_new(BIO_f_base64());
    BIO *source = BIO_new_mem_buf(text.constData(), text.size());
    // The two BIOs are not chained yet, so each is freed on its own.
    if (!base64 || !source) {
        BIO_free(base64);
        BIO_free(source);
        return 0;
    }
    BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
    BioChain chain(BIO_push(base64, source));

    QByteArray decoded(capacity, '\0');
    int total = 0;
    // BIO_read may return fewer bytes than asked, so reading repeats until the bound is filled or
    // the filter reports the end with 0. A negative result drops everything read.
    while (total < capacity) {
        const int n = BIO_read(chain.get(), decoded.data() + total, capacity - total);
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        total += n;
    }
    decoded.truncate(total);
    out = decoded;
    return total;
}

QString base64Encode(const char *data, int length, bool withLineBreaks)
{
    BIO *base64 = BIO_new(BIO_f_base64());
    BIO *sink = BIO_new(BIO_s_mem());
    if (!base64 || !sink) {
        BIO_free(base64);
        BIO_free(sink);
        return QString();
    }
    if (!withLineBreaks)
        BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
    BioChain chain(BIO_push(base64, sink));
    if (length > 0 && BIO_write(chain.get(), data, length) != length)
        return QString();
    // The flush makes the filter write out its last partial group and the padding; without it the
    // sink would miss the tail.
    if (BIO_flush(chain.get()) != 1)
        return QString();
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(sink, &bytes);
    // The text is copied out of the sink's buffer here, before chain's destructor frees the BIOs
    // that own that buffer.
    return QString::fromLatin1(bytes, static_cast<int>(size));
}
