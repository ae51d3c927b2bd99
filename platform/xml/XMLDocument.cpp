/*
 * Wraps a libxml2 document tree: parse builds the tree and hands it to a new XMLDocument, whose
 * accessors read the root element from it until the destructor frees it.
 */
#include "platform/xml/XMLDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <vector>

namespace platform {

namespace {

xmlDocPtr docOf(void* p) { return static_cast<xmlDocPtr>(p); }

}  // namespace

std::shared_ptr<XMLDocument> XMLDocument::parse(const std::string& bytes, Error* error) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        if (error) *error = Error(kErrorDomain, 1, {{Error::kDescriptionKey, "no parser"}});
        return nullptr;
    }
    // Mend what can be mended; no network, no entity expansion, no DTD loading, quiet.
    const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
    std::string reason;
    // The message belongs to the parser context, so it is copied before the context is freed. It
    // is used only on failure; a document that was mended is returned without touching error.
    if (const xmlError* e = xmlCtxtGetLastError(ctxt); e && e->message) reason = e->message;
    xmlFreeParserCtxt(ctxt);
    // Recovery can leave a document without a root element. That counts as failure, and the tree
    // has to be freed here because no XMLDocument owns it yet.
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        if (error)
            *error = Error(kErrorDomain, 2, {{Error::kDescriptionKey, reason.empty() ? "no document" : reason}});
        return nullptr;
    }
    // The constructor is private, which rules out make_shared. From here on the destructor owns
    // the tree.
    return std::shared_ptr<XMLDocument>(new XMLDocument(doc));
}

XMLDocument::~XMLDocument() { xmlFreeDoc(docOf(doc_)); }

std::string XMLDocument::rootName() const {
    xmlNodePtr root = xmlDocGetRootElement(docOf(doc_));
    return root && root->name ? reinterpret_cast<const char*>(root->name) : "";
}

std::vector<std::string> XMLDocument::childNames() const {
    std::vector<std::string> out;
    xmlNodePtr root = xmlDocGetRootElement(docOf(doc_));
    if (!root) return out;
    // Text and comments are siblings of the child elements in this list and are skipped; repeated
    // names are kept.
    for (xmlNodePtr n = root->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && n->name) out.emplace_back(reinterpret_cast<const char*>(n->name));
    return out;
}

}  // namespace platform
