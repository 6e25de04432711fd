// Nodes of the task tree of the multi-task factorization.
#pragma once

#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>

#include "arithmetic.h"
#include "gsl_handles.h"

/// A tree node with its factor V (k × m, components as rows), pulled toward its
/// parent's V with weight alpha. The node owns the matrices handed to it.
class Node {
 public:
  Node(int k, double a, std::string name);
  virtual ~Node();

  /// Updates the node's own factors from its neighbours' current V.
  virtual void update() = 0;
  /// frobError = the node's reconstruction error ||X − UᵀV||² (0 for inner
  /// nodes); regError = alpha·||V − V_parent||² (0 for the root).
  virtual void calculate_objective(double& frobError, double& regError) = 0;
  virtual Node* get_parent() const;
  /// Links the node to its parent; false, changing nothing, for a node that
  /// cannot have one.
  virtual bool set_parent(Node* p);
  virtual std::vector<Node*>* get_children();
  /// Adds a child; false, changing nothing, for a node that cannot have one.
  virtual bool add_child(Node* child);

  int get_n_components() const;
  void set_n_components(int k);
  double get_alpha() const;
  void set_alpha(double a);
  bool is_leaf() const;
  std::string get_alias() const;
  /// The node's own V, not a copy.
  gsl_matrix* get_V() const;
  /// Takes ownership of initV as V (freeing the V it had).
  void set_initial_V(gsl_matrix* initV);
  /// The arithmetic of the node's updates and objective (the build's unless set).
  void set_arithmetic(arithmetic::Kind kind);

 protected:
  /// alpha·||V − V_parent||², the node's pull toward its parent.
  double parent_pull() const;

  std::string alias;
  int n_components;
  double alpha;
  Node* parent = nullptr;
  std::vector<Node*> children;
  handles::MatrixPtr V;
  bool isleaf = false;
  arithmetic::Kind arithmetic = arithmetic::build_default();
};
