// The item entry: one element of the item lists of the register and update
// tools of clients, client responsibles, orders, products and reports. It
// names a template item by ID and type and carries its value in the member
// that fits the item's type. The five variants differ only in the members
// below marked per variant; the tools check neither which member is given
// nor whether it fits the type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "tools/record.hpp"
#include "tools/values.hpp"

namespace tools::item {

// A variant says which optional members its entries have.
//   inquiryRoute: the inquiry-route value member;
//   toggle: the toggle value member, toggleValueRequired: whether its value
//   must be given (and is then always written, false included);
//   datetimeTo: the description of the text value's end date-time, or null
//   when the text value has none.
struct ClientVariant {
    static constexpr bool inquiryRoute = false;
    static constexpr bool toggle = false;
    static constexpr bool toggleValueRequired = false;
    static constexpr const char* datetimeTo = nullptr;
};
struct ClientResponsibleVariant : ClientVariant {};
struct OrderVariant {
    static constexpr bool inquiryRoute = true;
    static constexpr bool toggle = true;
    static constexpr bool toggleValueRequired = true;
    static constexpr const char* datetimeTo = "日時To";
};
struct ProductVariant {
    static constexpr bool inquiryRoute = false;
    static constexpr bool toggle = true;
    static constexpr bool toggleValueRequired = true;
    static constexpr const char* datetimeTo = "日時To";
};
struct ReportVariant {
    static constexpr bool inquiryRoute = false;
    static constexpr bool toggle = true;
    static constexpr bool toggleValueRequired = false;
    static constexpr const char* datetimeTo = "終了日時";
};

template <class V>
struct ItemTextData {
    std::string value;
    std::string ruby;
    Datetime datetimeTo;  // only in variants whose text value has an end date-time

    static constexpr auto Fields() {
        auto common = std::tuple{F("value", &ItemTextData::value, OmitEmpty, "値"),
                                 F("ruby", &ItemTextData::ruby, OmitEmpty, "ルビ")};
        if constexpr (V::datetimeTo != nullptr)
            return std::tuple_cat(common, std::tuple{F("datetimeTo", &ItemTextData::datetimeTo, OmitEmpty, V::datetimeTo)});
        else
            return common;
    }
};

struct ItemNumericData {
    std::string value;  // a numeric item's value travels as text
    static constexpr auto Fields() { return std::tuple{F("value", &ItemNumericData::value, OmitEmpty, "値")}; }
};

struct ItemSelectionData {
    List<int64_t> values;
    static constexpr auto Fields() { return std::tuple{F("values", &ItemSelectionData::values, OmitEmpty, "値")}; }
};

struct ItemUuidData {
    List<std::string> values;
    static constexpr auto Fields() {
        return std::tuple{F("values", &ItemUuidData::values, OmitEmpty, "値 (UUID)")};
    }
};

// ItemInquiryRouteData's members end in "Id", unlike every other ID member.
struct ItemInquiryRouteData {
    std::string inquiryRouteCategoryId;
    std::string inquiryRouteId;
    static constexpr auto Fields() {
        return std::tuple{
            F("inquiryRouteCategoryId", &ItemInquiryRouteData::inquiryRouteCategoryId, "流入カテゴリーID (UUID)"),
            F("inquiryRouteId", &ItemInquiryRouteData::inquiryRouteId, "流入経路ID (UUID)")};
    }
};

template <class V>
struct ItemToggleData {
    bool value = false;
    std::string term;
    static constexpr auto Fields() {
        return std::tuple{Field<ItemToggleData, bool>{"value", &ItemToggleData::value, !V::toggleValueRequired, "値"},
                          F("term", &ItemToggleData::term, OmitEmpty, "期間")};
    }
};

// ItemEntry is the entry of variant |V|.
template <class V>
struct ItemEntry {
    std::string itemID;
    std::string itemType;
    std::optional<ItemTextData<V>> itemTextData;
    std::optional<ItemNumericData> itemNumericData;
    std::optional<ItemSelectionData> itemSelectionData;
    std::optional<ItemUuidData> itemUuidData;
    std::optional<ItemInquiryRouteData> itemInquiryRouteData;  // inquiryRoute variants only
    std::optional<ItemToggleData<V>> itemToggleData;           // toggle variants only

    static constexpr auto Fields() {
        auto common = std::tuple{
            F("itemID", &ItemEntry::itemID, "項目ID (UUID)"),
            F("itemType", &ItemEntry::itemType, "項目タイプ"),
            F("itemTextData", &ItemEntry::itemTextData, OmitEmpty, "項目タイプが文字列型の場合のデータ"),
            F("itemNumericData", &ItemEntry::itemNumericData, OmitEmpty, "項目タイプが数値型の場合のデータ"),
            F("itemSelectionData", &ItemEntry::itemSelectionData, OmitEmpty, "項目タイプが選択型の場合のデータ"),
            F("itemUuidData", &ItemEntry::itemUuidData, OmitEmpty, "項目タイプがUUID型の場合のデータ")};
        auto inquiry = [] {
            if constexpr (V::inquiryRoute)
                return std::tuple{F("itemInquiryRouteData", &ItemEntry::itemInquiryRouteData, OmitEmpty,
                                    "項目タイプが流入経路型の場合のデータ")};
            else
                return std::tuple{};
        };
        auto toggle = [] {
            if constexpr (V::toggle)
                return std::tuple{F("itemToggleData", &ItemEntry::itemToggleData, OmitEmpty,
                                    "項目タイプがトグルボタン型の場合のデータ")};
            else
                return std::tuple{};
        };
        return std::tuple_cat(common, inquiry(), toggle());
    }
};

using ClientItem = ItemEntry<ClientVariant>;
using ClientResponsibleItem = ItemEntry<ClientResponsibleVariant>;
using OrderItem = ItemEntry<OrderVariant>;
using ProductItem = ItemEntry<ProductVariant>;
using ReportItem = ItemEntry<ReportVariant>;

}  // namespace tools::item
