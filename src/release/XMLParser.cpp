/*
 * Wraps a pugixml document with a three-node cursor. Load replaces the tree and resets the cursor.
 * FindElem and FindChildElem step forward through element siblings, and IntoElem and OutOfElem
 * shift the three nodes down or up one level. Getters read names, attributes and direct text at
 * the cursor, and SavePos and RestorePos copy it.
 */
#include "release/XMLParser.h"

namespace tmwkvr {

CXMLParser::CXMLParser() { ResetPos(); }

bool CXMLParser::Load(std::string_view text) {
    // Resetting frees the old tree, so the cursor nodes dangle until ResetPos below; positions
    // saved before a Load do not belong to the new tree.
    m_doc.reset();
    m_strLoadError.clear();
    // No DOCTYPE processing: the parser never reads anything but the text it is given.
    pugi::xml_parse_result result = m_doc.load_buffer(text.data(), text.size(), pugi::parse_default,
                                                      pugi::encoding_auto);
    if (!result) {
        m_strLoadError = std::string(result.description()) + " at offset " + std::to_string(result.offset);
        m_doc.reset();
    } else if (!m_doc.document_element()) {
        m_strLoadError = "the document has no root element";
    }
    ResetPos();
    return IsLoaded();
}

void CXMLParser::ResetPos() {
    m_parent = m_doc;
    m_element = pugi::xml_node();
    m_child = pugi::xml_node();
}

void CXMLParser::ResetMainPos() {
    m_element = pugi::xml_node();
    m_child = pugi::xml_node();
}

void CXMLParser::ResetChildPos() { m_child = pugi::xml_node(); }

bool CXMLParser::nameMatches(pugi::xml_node node, std::string_view name) {
    return node.type() == pugi::node_element && (name.empty() || name == node.name());
}

bool CXMLParser::FindElem(std::string_view name) {
    if (!m_parent) {
        return false;
    }
    // The search resumes after the current element, so repeated calls walk all matches in order;
    // nameMatches skips text and comment nodes and compares names case-sensitively. On failure the
    // current element stays put.
    pugi::xml_node node = m_element ? m_element.next_sibling() : m_parent.first_child();
    for (; node; node = node.next_sibling()) {
        if (nameMatches(node, name)) {
            m_element = node;
            m_child = pugi::xml_node();
            return true;
        }
    }
    return false;
}

bool CXMLParser::FindChildElem(std::string_view name) {
    if (!m_element && !FindElem()) {
        return false;
    }
    pugi::xml_node node = m_child ? m_child.next_sibling() : m_element.first_child();
    for (; node; node = node.next_sibling()) {
        if (nameMatches(node, name)) {
            m_child = node;
            return true;
        }
    }
    return false;
}

bool CXMLParser::IntoElem() {
    if (!m_child) {
        return false;
    }
    m_parent = m_element;
    m_element = m_child;
    m_child = pugi::xml_node();
    return true;
}

bool CXMLParser::OutOfElem() {
    // The document itself has no parent to return to.
    if (!m_parent || m_parent.type() == pugi::node_document) {
        return false;
    }
    // The element being left becomes the current child, so a following FindChildElem continues
    // with its next sibling.
    m_child = m_element;
    m_element = m_parent;
    m_parent = m_parent.parent();
    return true;
}

std::string CXMLParser::GetTagName() const { return m_element ? m_element.name() : std::string(); }

std::string CXMLParser::GetChildTagName() const { return m_child ? m_child.name() : std::string(); }

std::string CXMLParser::GetAttrib(std::string_view name) const {
    if (!m_element) {
        return {};
    }
    // The name is copied to get a terminated string; pugixml gives an empty value for a missing
    // attribute.
    return m_element.attribute(std::string(name).c_str()).value();
}

std::string CXMLParser::GetChildAttrib(std::string_view name) const {
    if (!m_child) {
        return {};
    }
    return m_child.attribute(std::string(name).c_str()).value();
}

std::string CXMLParser::textOf(pugi::xml_node node) {
    std::string text;
    // Only direct text and CDATA children count: for <a>x<b>y</b>z</a> the text is "xz".
    for (pugi::xml_node part = node.first_child(); part; part = part.next_sibling()) {
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
            text += part.value();
        }
    }
    return text;
}

std::string CXMLParser::GetData() const { return textOf(m_element); }

std::string CXMLParser::GetChildData() const { return textOf(m_child); }

void CXMLParser::RestorePos(const Position& position) {
    // A null saved parent falls back to the document, so a default Position restores the same
    // state as ResetPos.
    m_parent = position.parent ? position.parent : pugi::xml_node(m_doc);
    m_element = position.element;
    m_child = position.child;
}

} // namespace tmwkvr
