// The page's entry: the page's script takes the document over.
import { startPage } from './page.js';

startPage(window);
