/*
 * A new finding starts as an unrepaired system file with null pointers.
 */
#include "rules/cscanresultitem.h"

CScanResultItem::CScanResultItem()
    : nType(0)
    , nStatus(0)
    , pSysItem(nullptr)
    , pListItem(nullptr)
{
}

CScanResultItem::~CScanResultItem() = default;
