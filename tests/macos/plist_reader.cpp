#include "plist_reader.h"

#include <cstdint>
#include <set>

namespace plist {

namespace {

struct Frame {
    enum class Kind { document, plist, dict, array, leaf };
    explicit Frame(Kind frameKind) : kind(frameKind) {}
    Kind kind;
    std::string element;             // the leaf's element name
    std::string text;                // the leaf's text
    int values = 0;                  // values held (plist, array, dict)
    bool keyPending = false;         // dict: a key waits for its value
    std::string pendingKey;          // dict: that key
    std::set<std::string> keys;      // dict: keys seen
    bool topLevel = false;           // dict: the plist's own dictionary
};

struct Reader {
    std::vector<Frame> stack{Frame(Frame::Kind::document)};
    Entries* entries = nullptr;
    bool sawPlist = false;
};

bool isLeaf(const std::string& name) {
    for (const char* leaf : {"string", "integer", "real", "date", "data", "true", "false"}) {
        if (name == leaf) return true;
    }
    return false;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Keeps the first failure.
void fail(std::string* error, const std::string& message) {
    if (error->empty()) *error = message;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isBlank(std::string_view text) {
    for (char c : text) {
        if (!isSpace(c)) return false;
    }
    return true;
}

// Hands a finished value to the frame that holds it.
void addValue(Reader& reader, const std::string& type, const std::string& text, std::string* error) {
    Frame& parent = reader.stack.back();
    switch (parent.kind) {
        case Frame::Kind::plist:
            if (parent.values++ > 0) fail(error, "<plist> holds more than one value");
            else if (type != "dict") fail(error, "the root value is a <" + type + ">, not a <dict>");
            break;
        case Frame::Kind::array:
            ++parent.values;
            break;
        case Frame::Kind::dict:
            if (!parent.keyPending) {
                fail(error, "a <" + type + "> stands where a <key> belongs");
                break;
            }
            parent.keyPending = false;
            ++parent.values;
            if (parent.topLevel) reader.entries->emplace_back(parent.pendingKey, Value{type, text});
            break;
        default:
            fail(error, "a value outside <plist>");
    }
}

void startElement(Reader& reader, const std::string& element, const Attributes& attributes, std::string* error) {
    Frame& top = reader.stack.back();

    if (top.kind == Frame::Kind::document) {
        if (element != "plist" || reader.sawPlist) return fail(error, "the root element is <" + element + ">");
        if (attributes.size() != 1 || attributes[0].first != "version" || attributes[0].second != "1.0") {
            return fail(error, "<plist> must carry exactly version=\"1.0\"");
        }
        reader.sawPlist = true;
        reader.stack.push_back(Frame(Frame::Kind::plist));
        return;
    }
    if (!attributes.empty()) return fail(error, "<" + element + "> has attributes");
    if (top.kind == Frame::Kind::leaf) return fail(error, "<" + element + "> inside <" + top.element + ">");

    if (element == "key") {
        if (top.kind != Frame::Kind::dict || top.keyPending) {
            return fail(error, "a <key> outside a dictionary or where a value belongs");
        }
        Frame key(Frame::Kind::leaf);
        key.element = element;
        reader.stack.push_back(std::move(key));
        return;
    }
    if (top.kind == Frame::Kind::dict && !top.keyPending) {
        return fail(error, "a <" + element + "> stands where a <key> belongs");
    }
    if (element == "dict") {
        Frame dict(Frame::Kind::dict);
        dict.topLevel = top.kind == Frame::Kind::plist;
        reader.stack.push_back(std::move(dict));
    } else if (element == "array") {
        reader.stack.push_back(Frame(Frame::Kind::array));
    } else if (isLeaf(element)) {
        Frame leaf(Frame::Kind::leaf);
        leaf.element = element;
        reader.stack.push_back(std::move(leaf));
    } else {
        fail(error, "<" + element + "> is not a property-list element");
    }
}

void endElement(Reader& reader, std::string* error) {
    Frame frame = std::move(reader.stack.back());
    reader.stack.pop_back();
    switch (frame.kind) {
        case Frame::Kind::leaf: {
            if (frame.element == "key") {
                Frame& dict = reader.stack.back();
                if (!dict.keys.insert(frame.text).second) return fail(error, "key " + frame.text + " repeats");
                dict.pendingKey = frame.text;
                dict.keyPending = true;
                return;
            }
            if ((frame.element == "true" || frame.element == "false") && !frame.text.empty()) {
                return fail(error, "<" + frame.element + "/> holds text");
            }
            return addValue(reader, frame.element, frame.text, error);
        }
        case Frame::Kind::dict:
            if (frame.keyPending) return fail(error, "key " + frame.pendingKey + " has no value");
            return addValue(reader, "dict", {}, error);
        case Frame::Kind::array:
            return addValue(reader, "array", {}, error);
        case Frame::Kind::plist:
            if (frame.values != 1) fail(error, "<plist> holds no value");
            return;
        case Frame::Kind::document:
            return;
    }
}

void text(Reader& reader, std::string_view text, std::string* error) {
    Frame& top = reader.stack.back();
    if (top.kind == Frame::Kind::leaf) {
        top.text.append(text);
    } else if (!isBlank(text)) {
        fail(error, "stray text: " + std::string(text));
    }
}

bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(length) > text.size()) return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Character data with the five predefined entities and character
// references resolved; any other entity is an error.
bool resolveEntities(std::string_view raw, std::string* out, std::string* error) {
    out->clear();
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] != '&') {
            *out += raw[i++];
            continue;
        }
        const std::size_t end = raw.find(';', i);
        if (end == std::string_view::npos) return fail(error, "an & without ;"), false;
        const std::string_view name = raw.substr(i + 1, end - i - 1);
        if (name == "lt") {
            *out += '<';
        } else if (name == "gt") {
            *out += '>';
        } else if (name == "amp") {
            *out += '&';
        } else if (name == "quot") {
            *out += '"';
        } else if (name == "apos") {
            *out += '\'';
        } else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string digits(name.substr(hex ? 2 : 1));
            if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                                      std::string::npos || digits.size() > 8) {
                return fail(error, "a bad character reference &" + std::string(name) + ";"), false;
            }
            const auto code = static_cast<std::uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                return fail(error, "a character reference to no character"), false;
            }
            appendUtf8(*out, code);
        } else {
            return fail(error, "undefined entity &" + std::string(name) + ";"), false;
        }
        i = end + 1;
    }
    return true;
}

bool isNameCharacter(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') return true;
    return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

// The XML of a property list, tokenized: the declaration, a DOCTYPE without
// an internal subset, comments, elements (with attributes in quotes, and
// empty-element tags) properly nested, and character data. Element events
// go to the reader; the first error stops it.
bool parse(std::string_view xml, Reader& reader, std::string* error) {
    if (!validUtf8(xml)) return fail(error, "the text is not valid UTF-8"), false;
    std::vector<std::string> open;
    bool rootClosed = false;
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (i < xml.size() && isSpace(xml[i])) ++i;
    };
    const auto readName = [&](std::string* name) {
        const std::size_t begin = i;
        while (i < xml.size() && isNameCharacter(xml[i], i == begin)) ++i;
        *name = std::string(xml.substr(begin, i - begin));
        return !name->empty();
    };
    while (i < xml.size() && error->empty()) {
        if (xml[i] != '<') {
            const std::size_t end = std::min(xml.find('<', i), xml.size());
            std::string resolved;
            if (!resolveEntities(xml.substr(i, end - i), &resolved, error)) return false;
            if (open.empty()) {
                if (!isBlank(resolved)) return fail(error, "text outside the root element"), false;
            } else {
                text(reader, resolved, error);
            }
            i = end;
            continue;
        }
        const std::string_view rest = xml.substr(i);
        const auto skipPast = [&](std::string_view terminator, const char* what) {
            const std::size_t end = xml.find(terminator, i);
            if (end == std::string_view::npos) return fail(error, std::string("an unterminated ") + what), false;
            i = end + terminator.size();
            return true;
        };
        if (rest.substr(0, 2) == "<?") {
            if (!skipPast("?>", "processing instruction")) return false;
        } else if (rest.substr(0, 4) == "<!--") {
            if (!skipPast("-->", "comment")) return false;
        } else if (rest.substr(0, 9) == "<!DOCTYPE") {
            const std::size_t end = xml.find('>', i);
            if (end == std::string_view::npos || xml.substr(i, end - i).find('[') != std::string_view::npos) {
                return fail(error, "a DOCTYPE this reader does not take"), false;
            }
            i = end + 1;
        } else if (rest.substr(0, 2) == "</") {
            i += 2;
            std::string name;
            if (!readName(&name)) return fail(error, "an end tag without a name"), false;
            skipSpace();
            if (i >= xml.size() || xml[i] != '>') return fail(error, "a malformed end tag </" + name), false;
            ++i;
            if (open.empty() || open.back() != name) {
                return fail(error, "</" + name + "> does not close " + (open.empty() ? "anything" : "<" + open.back() + ">")),
                       false;
            }
            open.pop_back();
            endElement(reader, error);
            rootClosed = open.empty();
        } else {
            ++i;
            std::string name;
            if (!readName(&name)) return fail(error, "a tag without a name"), false;
            if (rootClosed) return fail(error, "<" + name + "> after the root element"), false;
            Attributes attributes;
            for (;;) {
                const std::size_t before = i;
                skipSpace();
                if (i >= xml.size()) return fail(error, "the document ends inside <" + name + ">"), false;
                if (xml[i] == '>' || xml[i] == '/') break;
                std::string attribute;
                if (i == before || !readName(&attribute)) return fail(error, "a malformed tag <" + name + ">"), false;
                skipSpace();
                if (i >= xml.size() || xml[i] != '=') return fail(error, "attribute " + attribute + " without ="), false;
                ++i;
                skipSpace();
                if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) {
                    return fail(error, "attribute " + attribute + " without quotes"), false;
                }
                const char quote = xml[i++];
                const std::size_t end = xml.find(quote, i);
                if (end == std::string_view::npos) return fail(error, "an unterminated attribute value"), false;
                std::string value;
                if (!resolveEntities(xml.substr(i, end - i), &value, error)) return false;
                for (const auto& [seen, unused] : attributes) {
                    if (seen == attribute) return fail(error, "attribute " + attribute + " repeats"), false;
                }
                attributes.emplace_back(std::move(attribute), std::move(value));
                i = end + 1;
            }
            const bool empty = xml[i] == '/';
            if (empty) {
                ++i;
                if (i >= xml.size() || xml[i] != '>') return fail(error, "a malformed tag <" + name + ">"), false;
            }
            ++i;
            startElement(reader, name, attributes, error);
            if (empty) {
                endElement(reader, error);
                rootClosed = open.empty();
            } else {
                open.push_back(name);
            }
        }
    }
    if (error->empty() && !open.empty()) fail(error, "the document ends inside <" + open.back() + ">");
    return error->empty();
}

}  // namespace

bool readDictionary(std::string_view xml, Entries* entries, std::string* error) {
    entries->clear();
    error->clear();
    Reader reader;
    reader.entries = entries;
    bool ok = parse(xml, reader, error);
    if (ok && !reader.sawPlist) {
        ok = false;
        *error = "no <plist> element";
    }
    if (!ok) entries->clear();
    return ok;
}

}  // namespace plist
