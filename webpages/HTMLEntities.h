#pragma once
// HTML character references for the text that pages write around values.

#include <QString>

// The named reference of the 252 characters HTML 4.01 names, a decimal
// reference for any other character above 126, none for the rest. A lone
// surrogate half has no character of its own and answers U+FFFD's reference.
QString HTMLEntityForCharacter(char16_t character);
// Every character that has a reference replaced by it. A character outside the
// basic plane becomes one decimal reference of its code point.
QString HTMLEncodeEntities(const QString& text);
// Every space replaced by "&nbsp;".
QString HTMLEncodeSpaces(const QString& text);
// The text made safe inside a double-quoted attribute: & " < > encoded.
QString HTMLEncodeAttribute(const QString& text);
