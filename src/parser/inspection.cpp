#include "parser/inspection.h"

#include "parser/scanner.h"

namespace mimex {

bool StructureInspection::Scan(const char* path) {
    FreeStructure(structure_);
    stream_.Close();
    mail_ = false;
    reason_ = MimeError::None;
    if (!stream_.Open(path)) return false;
    mail_ = ScanStructure(stream_, reason_, structure_) == 0;
    return true;
}

void StructureInspection::ForEachNode(const std::function<void(const NodeView&)>& visit) const {
    for (const PartNode* node = structure_.first; node != nullptr; node = node->next)
        visit(NodeView{node->kind, node->encoding, node->isEntry != 0, node->isRfc822 != 0,
                       node->offset, node->name});
}

}  // namespace mimex
