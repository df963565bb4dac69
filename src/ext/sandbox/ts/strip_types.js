// The TypeScript stripper built into the program: types out, nothing else rewritten.
// No file path is given, so error messages are the parser's own.
import { transform } from "sucrase";

export function stripTypes(code) {
  return transform(code, { transforms: ["typescript"], disableESTransforms: true }).code;
}
