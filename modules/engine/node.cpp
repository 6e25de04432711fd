/*
 * Holds what every tree node shares: the links, the owned V, alpha and the arithmetic. The base
 * accepts any parent and child, and subclasses refuse by overriding; parent_pull is the one piece
 * of the objective they share.
 */
#include "node.h"

#include <utility>

#include "hals.h"

Node::Node(int k, double a, std::string name)
    : alias(std::move(name)), n_components(k), alpha(a) {}

Node::~Node() = default;

Node* Node::get_parent() const { return parent; }

bool Node::set_parent(Node* p) {
  parent = p;
  return true;
}

std::vector<Node*>* Node::get_children() { return &children; }

bool Node::add_child(Node* child) {
  children.push_back(child);
  return true;
}

int Node::get_n_components() const { return n_components; }

void Node::set_n_components(int k) { n_components = k; }

double Node::get_alpha() const { return alpha; }

void Node::set_alpha(double a) { alpha = a; }

bool Node::is_leaf() const { return isleaf; }

std::string Node::get_alias() const { return alias; }

gsl_matrix* Node::get_V() const { return V.get(); }

void Node::set_initial_V(gsl_matrix* initV) { V.reset(initV); }

void Node::set_arithmetic(arithmetic::Kind kind) { arithmetic = kind; }

// Dereferences parent, so only a node with a linked parent may call it.
double Node::parent_pull() const {
  return alpha * hals::squared_difference(V.get(), parent->get_V(), arithmetic);
}
