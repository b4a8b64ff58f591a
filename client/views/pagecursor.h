#pragma once

#include "cpageparam.h"

#include <QString>

// Where a log or record page stands: the next request's page number, size and order, and the
// counts of the last answer, with the pager's rules (what "<", ">", "go" and a page size do,
// and what an answer changes). Each operation that returns bool says whether the page is to
// send a new request. Held by value by the page; GUI thread.
class PageCursor
{
public:
    int pageNo = 1;
    int pageSize = 10;
    int pages = 0;
    int records = 0;
    QString orderField;
    SqlOrderType orderType = SqlOrderType::Desc;

    // The request for the current page with filter; an order field of one character or less
    // is not sent (the service then does not sort).
    CPageParam request(const QString &filter) const;

    // "查询": back to page 1, taking the list's sort column when it has one.
    bool query(const QString &sortField, Qt::SortOrder sortOrder);
    // A page size from the list's item data; values outside 10 to 5000 are ignored.
    bool choosePageSize(int size);
    bool previous();
    bool next();
    // "go": false for no number, 0 or less, or past the last page (the page then shows "1").
    bool goTo(const QString &typed);

    // An answer: its counts, and its page number kept within the pages there are. The service
    // answers a page past the end with the last page's rows, so that is the page shown.
    void takeAnswer(const CPageParam &answer);

    // Page answers may arrive out of order: remember the request just sent, and tell whether an
    // answer is to be shown. An answer to another request is old and never shown once the
    // latest one's answer is; a failed answer (no page, page size 0) names no request and is
    // shown only while the latest request has no answer yet. Before any request every answer
    // is shown.
    void sent(const CPageParam &request);
    bool isCurrentAnswer(const CPageParam &answer);
    // Requests that reached nobody (the page's own during its construction) await no answer.
    void forgetSent() { hasLatest = false; }

    // "pageNo/pages", or "-" without pages.
    QString pageLabel() const;
    // records, or "-" without rows.
    QString totalLabel() const;

private:
    bool hasLatest = false;
    bool latestAnswered = false;
    CPageParam latest;
};
