#pragma once

// The shot percentages an archer may type, with what each layer makes of them: the whole-number
// reader, the rule that repairs the box, and the window's shot decision all take their rows
// from this one table.

#include <QString>

#include <cstdint>
#include <optional>

struct PercentageText {
    const char* name; // the row's name; the text itself when empty
    QString text;
    std::optional<std::int32_t> read; // what the whole-number reader gives
    int used; // the percentage a shot decision uses
    bool repaired; // "50" is written back into the box
};

inline const PercentageText kPercentageTexts[] = {
    { "", QStringLiteral("50"), 50, 50, false },
    { "", QStringLiteral(" 50"), 50, 50, false },
    { "space after", QStringLiteral("50 "), std::nullopt, 50, true },
    { "", QStringLiteral("+50"), 50, 50, false },
    { "", QStringLiteral("050"), 50, 50, false },
    { "", QStringLiteral("-0"), 0, 0, false },
    { "", QStringLiteral("0"), 0, 0, false },
    { "", QStringLiteral("100"), 100, 100, false },
    { "", QStringLiteral("$64"), 100, 100, false },
    { "", QStringLiteral("x64"), 100, 100, false },
    { "", QStringLiteral("X64"), 100, 100, false },
    { "", QStringLiteral("0x64"), 100, 100, false },
    { "", QStringLiteral("0X64"), 100, 100, false },
    { "$FFFFFFFF reads as -1", QStringLiteral("$FFFFFFFF"), -1, 50, true },
    { "", QStringLiteral("101"), 101, 50, true },
    { "", QStringLiteral("-1"), -1, 50, true },
    { "", QStringLiteral("12,5"), std::nullopt, 50, true },
    { "", QStringLiteral("12.5"), std::nullopt, 50, true },
    { "", QStringLiteral("50%"), std::nullopt, 50, true },
    { "empty", QString(), std::nullopt, 50, true },
    { "spaces only", QStringLiteral("   "), std::nullopt, 50, true },
    { "", QStringLiteral("2147483648"), std::nullopt, 50, true },
};

// The row's name for QTest::newRow.
inline QByteArray PercentageRowName(const PercentageText& row)
{
    return *row.name ? QByteArray(row.name) : row.text.toUtf8();
}
