// What the user is told of a tree build's loss: the folder sectors, MFT records, broken folder
// chains and inode-table sectors it could not read or trust, each with its count. The file page,
// the "no files found" messages, the recovery's closing message and the result page all say it
// through these, so the words and the counts agree wherever they are read.
#pragma once

#include <QString>

#include "filetree/tree_build_loss.h"

class QWidget;

namespace app {

// A paragraph per kind of loss, its count and what it means for the tree; empty without a loss.
QString TreeBuildLossText(const TreeBuildLoss& loss);
// For after a recovery: a sentence per kind of loss, each on a line of its own, that names what
// its count counts (sectors, records, chains) and what that means for the tree, whose missing
// files were not recovered either. Empty without a loss.
QString TreeBuildLossLine(const TreeBuildLoss& loss);
// What the result says in place of "All files are recovered successfully." when every file of
// the tree came back but the tree lacked some: that all files of the tree were recovered.
unsigned AllOfTheTreeRecoveredTextId();
// `text`, with the loss's paragraphs below it when there is a loss.
QString WithTreeBuildLoss(const QString& text, const TreeBuildLoss& loss);
// The message that nothing was found (`textId`), and below it what the build could not read:
// a volume whose records could not be read is not a volume without files.
void ShowNothingFound(QWidget* owner, unsigned textId, const TreeBuildLoss& loss);

}  // namespace app
