/*
 * Defines the destructor out of line; it adds no cleanup.
 */
#include "GroupNode.h"

namespace gd_touchfield
{

GroupNode::~GroupNode() = default;

} // namespace gd_touchfield
