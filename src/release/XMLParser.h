#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace tmwkvr {

// The configuration document with a cursor over it. The cursor has three places, as the
// configuration scripts expect: the parent whose children are the current level, the current
// element at that level, and the current child of the current element. Scripts nest by moving
// the cursor into and out of elements; there is no other stack.
class CXMLParser {
public:
    // A saved cursor, so that a lookup can move around and put the cursor back.
    struct Position {
        pugi::xml_node parent;
        pugi::xml_node element;
        pugi::xml_node child;
    };

    CXMLParser();
    CXMLParser(const CXMLParser&) = delete;
    CXMLParser& operator=(const CXMLParser&) = delete;

    // Parses a document held in memory. On failure the document is empty and the reason is kept.
    [[nodiscard]] bool Load(std::string_view text);
    bool IsLoaded() const { return static_cast<bool>(m_doc.document_element()); }
    const std::string& GetLoadError() const { return m_strLoadError; }

    // Back to the start: the document is the parent, no current element, no current child.
    void ResetPos();
    // Forget the current element (and its child): the next FindElem starts at the first sibling.
    void ResetMainPos();
    // Forget the current child: the next FindChildElem starts at the first child.
    void ResetChildPos();

    // Finds the next element at the current level after the current one; an empty name matches
    // any element. On success it becomes the current element with no current child.
    bool FindElem(std::string_view name = {});
    // Finds the next child of the current element after the current child; an empty name
    // matches any child. Without a current element, the first element of the level is taken first.
    bool FindChildElem(std::string_view name = {});
    // The current child becomes the current element; its children become reachable.
    bool IntoElem();
    // Back to the parent: the element left becomes the current child again.
    bool OutOfElem();

    std::string GetTagName() const;
    std::string GetChildTagName() const;
    // Attribute values and texts; empty when absent.
    std::string GetAttrib(std::string_view name) const;
    std::string GetChildAttrib(std::string_view name) const;
    std::string GetData() const;
    std::string GetChildData() const;

    Position SavePos() const { return {m_parent, m_element, m_child}; }
    void RestorePos(const Position& position);

    // The document's root element (null when nothing is loaded).
    pugi::xml_node GetRootElement() const { return m_doc.document_element(); }
    // The element under the cursor, for callers that need to look at a subtree.
    pugi::xml_node CurrentElement() const { return m_element; }
    pugi::xml_node CurrentChild() const { return m_child; }

private:
    static std::string textOf(pugi::xml_node node);
    static bool nameMatches(pugi::xml_node node, std::string_view name);

    pugi::xml_document m_doc;
    pugi::xml_node m_parent;
    pugi::xml_node m_element;
    pugi::xml_node m_child;
    std::string m_strLoadError;
};

} // namespace tmwkvr
