#include "monitoring/info_plist.hpp"

#include <cstring>

#include <pugixml.hpp>

#include "diagnostics/log_categories.hpp"
#include "norvale/platform/property_list.hpp"
#include "norvale/platform/served_paths.hpp"

namespace norvale::daemon::InfoPlist {
namespace {

bool named(const pugi::xml_node& node, const char* name) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// The element's character data, every text and CDATA piece joined.
std::string characterData(const pugi::xml_node& element) {
    std::string out;
    for (const pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    }
    return out;
}

// The next element after `node` among its siblings (comments and processing instructions are not
// kept by the parser, white space between elements neither).
pugi::xml_node nextElement(pugi::xml_node node) {
    do {
        node = node.next_sibling();
    } while (node && node.type() != pugi::node_element);
    return node;
}

pugi::xml_node firstElement(const pugi::xml_node& parent) {
    pugi::xml_node node = parent.first_child();
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
}

// The value as textValueInDocument reads it, the document already measured.
std::optional<std::string> textValueInMeasuredDocument(std::string_view document, std::string_view key) {
    pugi::xml_document xml;
    if (!xml.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_auto)) {
        return std::nullopt;
    }
    const pugi::xml_node root = firstElement(xml);
    if (!named(root, "plist")) return std::nullopt;
    const pugi::xml_node dictionary = firstElement(root);
    if (!named(dictionary, "dict")) return std::nullopt;

    // A dictionary alternates <key> elements and their values; anything else makes it malformed.
    for (pugi::xml_node entry = firstElement(dictionary); entry; entry = nextElement(entry)) {
        if (!named(entry, "key")) return std::nullopt;
        const pugi::xml_node value = nextElement(entry);
        if (!value) return std::nullopt;
        if (characterData(entry) == key) {
            if (!named(value, "string")) return std::nullopt;
            return characterData(value);
        }
        entry = value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> textValueInDocument(std::string_view document, std::string_view key) {
    if (platform::propertyListRefusal(document)) return std::nullopt;
    return textValueInMeasuredDocument(document, key);
}

std::optional<std::string> textValue(const std::filesystem::path& path, std::string_view key) {
    const auto document = platform::readNamedFile(path.native(), maxBytes, platform::LinkPolicy::refuse);
    if (!document) return std::nullopt;
    // A file beyond the bounds is never parsed; its readers remember the answer, so this is said
    // once for each bundle.
    if (const auto refusal = platform::propertyListRefusal(*document)) {
        daemonLogger(LogCategory::orchestrator).error("Read " + path.string() + " as unreadable: " + *refusal + ".");
        return std::nullopt;
    }
    return textValueInMeasuredDocument(*document, key);
}

std::filesystem::path pathInBundle(std::string_view bundlePath) {
    return std::filesystem::path(std::string(bundlePath) + "/Contents/Info.plist");
}

}  // namespace norvale::daemon::InfoPlist
