/*
 * Defines the name atom manager for the dictionary's Any type.
 */
#include "core/zkDictionary.h"

ZK_DEFINE_NAME_ATOM_MANAGER(Zelkor::Dictionary::Any)
