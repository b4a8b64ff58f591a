/*
 * Holds one list page's paging state (page size, page number, sort field and order, and page and
 * record counts) and builds page requests from it. User actions move the state, and most moves
 * return false when they are impossible. The service's answers update the counts and the page.
 * sent records the latest request, so isCurrentAnswer can drop answers that belong to older ones.
 */
#include "pagecursor.h"

CPageParam PageCursor::request(const QString &filter) const
{
    CPageParam param;
    param.pageSize = pageSize;
    param.pageNo = pageNo;
    // A field shorter than two characters is not sent, leaving the request's order fields at their
    // defaults.
    if (orderField.size() > 1) {
        param.orderField = orderField;
        param.orderType = orderType;
    }
    param.filter = filter;
    return param;
}

bool PageCursor::query(const QString &sortField, Qt::SortOrder sortOrder)
{
    pageNo = 1;
    // An empty sortField keeps the previous order but still returns to page 1.
    if (!sortField.isEmpty()) {
        orderField = sortField;
        orderType = sortOrder == Qt::AscendingOrder ? SqlOrderType::Asc : SqlOrderType::Desc;
    }
    return true;
}

bool PageCursor::choosePageSize(int size)
{
    // Sizes outside 10 to 5000 are refused and leave the page unchanged; the combo's 20 to 500 all
    // pass.
    if (size < 10 || size > 5000)
        return false;
    pageNo = 1;
    pageSize = size;
    return true;
}

bool PageCursor::previous()
{
    if (pageNo <= 1)
        return false;
    --pageNo;
    return true;
}

bool PageCursor::next()
{
    // Before any answer, pages is 0, so next fails.
    if (pageNo >= pages)
        return false;
    ++pageNo;
    return true;
}

bool PageCursor::goTo(const QString &typed)
{
    bool ok = false;
    const int n = typed.toInt(&ok, 10);
    // With pages at 2, "3", "0" or "abc" all fail.
    if (!ok || n <= 0 || n > pages)
        return false;
    pageNo = n;
    return true;
}

void PageCursor::takeAnswer(const CPageParam &answer)
{
    pages = int(answer.pages);
    records = int(answer.records);
    pageNo = answer.pageNo;
    // An answer past the last page is pulled back: page 7 of 5 becomes 5, and any page past a
    // count of 0 becomes 1.
    if (answer.pageNo > answer.pages)
        pageNo = answer.pages > 0 ? int(answer.pages) : 1;
    // A failed answer reads as page 0; the next request must still ask for a real page.
    if (pageNo < 1)
        pageNo = 1;
}

QString PageCursor::pageLabel() const
{
    return pages > 0 ? QStringLiteral("%1/%2").arg(pageNo).arg(pages) : QStringLiteral("-");
}

QString PageCursor::totalLabel() const
{
    return records > 0 ? QString::number(records) : QStringLiteral("-");
}

void PageCursor::sent(const CPageParam &request)
{
    latest = request;
    hasLatest = true;
    latestAnswered = false;
}

bool PageCursor::isCurrentAnswer(const CPageParam &answer)
{
    // Before any request is sent, every answer is taken.
    if (!hasLatest)
        return true;
    // An answer with no page size counts only while the latest request is still unanswered.
    if (answer.pageSize <= 0)
        return !latestAnswered;
    // All five fields must match the latest request; the first match marks it answered.
    const bool current = answer.pageSize == latest.pageSize && answer.pageNo == latest.pageNo
        && answer.orderField == latest.orderField && answer.orderType == latest.orderType
        && answer.filter == latest.filter;
    if (current)
        latestAnswered = true;
    return current;
}
