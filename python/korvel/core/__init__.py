"""Data and rules, no drawing and no files: cell kinds and their splits, quality measures, the
condition language, planes, regions, colour values and sample shapes."""
