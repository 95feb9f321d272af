// The check that no file a run will write is one of its inputs: creating an output truncates its
// file, also under a reader that still maps it.
#include "tarvole/output_check.h"

#include <algorithm>

#include "tarvole/dia_reference_step.h"
#include "tarvole/names.h"
#include "util/output_clash.h"

std::vector<std::string> planned_outputs(const Pliste& P, const std::list<std::string>& images,
                                         const MethodRow& method) {
  std::vector<std::string> names;
  if (P.verbose > 2) {
    names.push_back(masked_reference_name);
    names.push_back(masked_reference_error_name);
  }
  Pliste current;
  current.verbose = P.verbose;
  current.error = P.error;
  current.fitvariable = P.fitvariable;
  for (const std::string& image : images) {
    const ImageOutputNames own = image_output_names(image, P.prefix);
    current.outname = own.output;
    current.errname = own.error;
    names.push_back(current.outname);
    if (P.error) names.push_back(current.errname);
    if (P.verbose > 0) names.push_back(newname(current.outname, "sky-"));
    if (P.verbose > 1) {
      names.push_back(newname(current.outname, "abs-"));
      names.push_back(newname(current.outname, "skybinned-"));
    }
    if (P.verbose > 2) {
      names.push_back(newname(current.outname, "diff-"));
      names.push_back(own.masked);
      names.push_back(own.maskedError);
    }
    if (method.outputs != nullptr) method.outputs(current, names);
  }
  if (const auto step = reference_step(method, P); P.ref && step) {
    const std::vector<std::string> products = dia_reference_products(*step, P);
    names.insert(names.end(), products.begin(), products.end());
  }
  return names;
}

std::vector<std::string> run_inputs(const Pliste& P, const std::string& reference,
                                    const std::list<std::string>& images) {
  std::vector<std::string> names{reference};
  if (P.error) names.push_back(error_image_name(reference));
  const MethodRow& method = choose_method(P);
  if (reads_star_table(method, P) && !P.inputtab.empty()) names.push_back(P.inputtab);
  if (P.ref && !P.varmask.empty()) names.push_back(P.varmask);
  // Without a reference step in this run the products of an earlier one are inputs.
  if (const auto step = products_read(method, P); !P.ref && step) {
    const std::vector<std::string> products = dia_fit_products(*step, P);
    names.insert(names.end(), products.begin(), products.end());
  }
  for (const std::string& image : images) {
    names.push_back(image);
    if (P.error) names.push_back(error_image_name(image));
  }
  return names;
}

std::string find_output_clash(const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs) {
  const auto clash = util::findOutputClash(inputs, outputs);
  return clash ? "output file " + clash->output + " would overwrite the input file " + clash->input : "";
}

std::string find_product_clash(const Pliste& P, const MethodRow& method,
                               const std::vector<std::string>& outputs) {
  const auto step = run_products(method, P);
  if (!step) return "";
  const std::vector<std::string> products = dia_reference_products(*step, P);
  // With P.ref the step's own writing of each product is among the outputs once; any other
  // output of that name is a second entry.
  std::vector<std::string> others = outputs;
  if (P.ref)
    for (const std::string& product : products) {
      const auto own = std::find(others.begin(), others.end(), product);
      if (own != others.end()) others.erase(own);
    }
  const auto clash = util::findOutputClash(products, others);
  return clash ? "output file " + clash->output + " would replace the reference product " + clash->input : "";
}
